/*
 * Shows a modal sheet offering one release: the current and new versions, optional scrollable
 * notes, a progress bar while downloading, and Cancel and Download & Install buttons. Every text,
 * visibility and enabled state is recomputed by refresh whenever the model's language or session
 * state changes, or the updater's download, install or progress state changes. Updater errors
 * appear in a separate warning box that refreshAlert creates lazily; dismissing it clears the
 * error. While the updater is installing, the sheet cannot be closed or cancelled; any other close
 * cancels the updater's work.
 */
#include "ui/update/UpdateView.h"

#include "session/SubtitleModel.h"
#include "ui/LocalizedText.h"
#include "ui/kit/DesktopButton.h"
#include "ui/kit/DesktopTheme.h"
#include "ui/kit/InWindowAlert.h"
#include "update/UpdateController.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace vexa {
namespace {

// The bar's resolution: fine enough that it is full only at a progress of exactly 1.
constexpr int progressSteps = 100000;

// Builds one wrapping label in the sheet's font and the given text colour; the caller adds it to a
// layout.
QLabel* label(QWidget* parent, const QColor& color, double size = 13, QFont::Weight weight = QFont::Normal)
{
    auto* result = new QLabel(parent);
    result->setFont(DesktopTheme::font(size, weight));
    result->setWordWrap(true);
    // Every text of the sheet is plain text, whatever it contains.
    result->setTextFormat(Qt::PlainText);
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, color);
    result->setPalette(palette);
    return result;
}

} // namespace

// Turns a progress fraction into a whole percent by flooring, so 0.999 gives 99 and 100 appears
// only at exactly 1; NaN or infinity gives 0, and values outside 0..1 are clamped first (1.7 gives
// 100).
int UpdateView::percent(double progress)
{
    if (!std::isfinite(progress)) {
        return 0;
    }
    return static_cast<int>(std::floor(std::clamp(progress, 0.0, 1.0) * 100));
}

UpdateView::UpdateView(SubtitleModel& model, UpdateController& updater, AppRelease release, AppVersion current,
                       TextLookup lookup, QWidget* parent)
    : QDialog(parent), model_(&model), updater_(&updater), release_(std::move(release)), current_(std::move(current)),
      lookup_(std::move(lookup))
{
    setModal(true);
    setFixedWidth(sheetWidth);
    setFont(DesktopTheme::font(13));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, DesktopTheme::background());
    palette.setColor(QPalette::WindowText, DesktopTheme::text());
    palette.setColor(QPalette::Text, DesktopTheme::text());
    palette.setColor(QPalette::Base, DesktopTheme::background());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    // With a fixed-size constraint, the dialog resizes itself to its content, for example when the
    // stop-first notice or the progress rows are shown or hidden.
    column->setSizeConstraint(QLayout::SetFixedSize);

    title_ = label(this, DesktopTheme::text(), 23, QFont::DemiBold);
    column->addWidget(title_);
    versions_ = label(this, DesktopTheme::text());
    column->addWidget(versions_);

    // The notes area is built only when the release has notes.
    if (!release_.notes.isEmpty()) {
        notesArea_ = new QScrollArea(this);
        notesArea_->setFrameShape(QFrame::NoFrame);
        notesArea_->setWidgetResizable(true);
        notesArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        notesArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        notesArea_->viewport()->setAutoFillBackground(false);
        notes_ = label(notesArea_, DesktopTheme::text());
        notes_->setText(release_.notes);
        notes_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Selectable, but never a link: plain text has none, and nothing opens anything.
        notes_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        notes_->setOpenExternalLinks(false);
        notesArea_->setWidget(notes_);
        // 48 is the column's left and right margins of 24 each.
        const int width = sheetWidth - 48;
        // The label is narrowed by the scroll bar's width up front, so its wrapping stays the same
        // whether or not the bar appears.
        notes_->setFixedWidth(width - notesArea_->verticalScrollBar()->sizeHint().width());
        // The area is as tall as the wrapped notes plus 2 pixels, capped at maximumNotesHeight;
        // longer notes scroll.
        notesArea_->setFixedSize(width, std::min(maximumNotesHeight, notes_->heightForWidth(notes_->width()) + 2));
        column->addWidget(notesArea_);
    }

    restart_ = label(this, DesktopTheme::muted());
    column->addWidget(restart_);
    stopFirst_ = label(this, DesktopTheme::highlight());
    column->addWidget(stopFirst_);

    progressBar_ = new QProgressBar(this);
    // With 100000 steps, a progress of 0.99999 fills 99999 steps and never looks full.
    progressBar_->setRange(0, progressSteps);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(6);
    QPalette barPalette = progressBar_->palette();
    barPalette.setColor(QPalette::Highlight, DesktopTheme::selectedBorder());
    barPalette.setColor(QPalette::Base, DesktopTheme::control());
    barPalette.setColor(QPalette::Window, DesktopTheme::control());
    progressBar_->setPalette(barPalette);
    column->addWidget(progressBar_);
    progressText_ = label(this, DesktopTheme::muted());
    column->addWidget(progressText_);

    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    cancel_ = new DesktopButton(QString(), DesktopButtonStyle{false, false, 1.0, false}, buttons);
    install_ = new DesktopButton(QString(), DesktopButtonStyle{true, false, 1.0, false}, buttons);
    // Equal stretch gives both buttons half of the row.
    row->addWidget(cancel_, 1);
    row->addWidget(install_, 1);
    buttons->setFixedWidth(sheetWidth - 48);
    column->addWidget(buttons);

    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        if (updater_) {
            updater_->cancel();
        }
        reject();
    });
    connect(install_, &QAbstractButton::clicked, this, [this] {
        if (!updater_ || !model_) {
            return;
        }
        // A guarded copy is captured so the activity checks report false rather than touch a
        // deleted model if the updater calls them later.
        QPointer<SubtitleModel> model = model_;
        updater_->install(release_, UpdateController::SessionActivity{[model] { return model && model->active(); },
                                                                      [model] { return model && model->busy(); }});
    });
    // Closing by any means while nothing is being handed over stops the download or check.
    connect(this, &QDialog::finished, this, [this] {
        if (updater_ && !updater_->installing()) {
            updater_->cancel();
        }
    });

    // Model and updater signals keep the sheet current; errors go to refreshAlert alone, since
    // they affect only the warning box.
    connect(&model, &SubtitleModel::languageChanged, this, &UpdateView::refresh);
    connect(&model, &SubtitleModel::activeChanged, this, &UpdateView::refresh);
    connect(&model, &SubtitleModel::busyChanged, this, &UpdateView::refresh);
    connect(&updater, &UpdateController::downloadingChanged, this, &UpdateView::refresh);
    connect(&updater, &UpdateController::installingChanged, this, &UpdateView::refresh);
    connect(&updater, &UpdateController::progressChanged, this, &UpdateView::refresh);
    connect(&updater, &UpdateController::errorKeyChanged, this, &UpdateView::refreshAlert);
    // Both refreshes run once here, so the sheet opens filled in and an error already pending on
    // the updater is shown at once.
    refresh();
    refreshAlert();
}

UpdateView::~UpdateView()
{
    // If the warning box still exists, it is deleted while the sheet is still whole.
    delete alert_.data();
}

QString UpdateView::text(const QString& key, const QStringList& values) const
{
    // Once the model is gone, texts are looked up with an empty language.
    return localizedText(lookup_, key, model_ ? model_->language() : QString(), values);
}

void UpdateView::refresh()
{
    if (!model_ || !updater_) {
        return;
    }
    // Either an active or a busy session blocks installing and shows the stop-first notice.
    const bool sessionRuns = model_->active() || model_->busy();
    const bool downloading = updater_->downloading();
    const bool installing = updater_->installing();

    setWindowTitle(text(QStringLiteral("update_available")));
    title_->setText(text(QStringLiteral("update_available")));
    versions_->setText(
        text(QStringLiteral("update_versions"), {current_.description(), release_.version.description()}));
    restart_->setText(text(QStringLiteral("update_restart_notice")));
    stopFirst_->setText(text(QStringLiteral("update_stop_first")));
    stopFirst_->setVisible(sessionRuns);

    // A value of 0.5 sets the bar to 50000 of 100000 and the text to 50 percent.
    const double progress = std::isfinite(updater_->progress()) ? std::clamp(updater_->progress(), 0.0, 1.0) : 0.0;
    progressBar_->setValue(static_cast<int>(std::floor(progress * progressSteps)));
    progressBar_->setVisible(downloading);
    progressText_->setText(text(QStringLiteral("update_progress"), {QString::number(percent(progress))}));
    progressText_->setVisible(downloading);

    cancel_->setLabelText(text(QStringLiteral("cancel")));
    cancel_->setEnabled(!installing);
    install_->setLabelText(text(QStringLiteral("download_install")));
    // Installing is offered only when no session runs and no download or installation is under
    // way.
    install_->setEnabled(!sessionRuns && !downloading && !installing);
    // Keeps an open warning box's title in the current language.
    if (alert_) {
        alert_->setWindowTitle(text(QStringLiteral("app_name")));
    }
}

void UpdateView::refreshAlert()
{
    if (!updater_) {
        return;
    }
    // An absent key means no error; a present but empty key still counts as an error and is shown
    // with the generic failure text.
    const std::optional<QString> key = updater_->errorKey();
    if (!key) {
        if (alert_) {
            alert_->close();
        }
        return;
    }
    if (!alert_) {
        // The box is created once and reused for later errors until it is dismissed.
        alert_ = new QMessageBox(this);
        alert_->setIcon(QMessageBox::Warning);
        alert_->setTextFormat(Qt::PlainText);
        alert_->addButton(text(QStringLiteral("close")), QMessageBox::RejectRole);
        // Any way of dismissing the alert clears the error.
        connect(alert_, &QDialog::finished, this, [this] {
            if (updater_) {
                updater_->setErrorKey(std::nullopt);
            }
            if (alert_) {
                // The box is deleted after it closes; the guarded pointer then becomes null, so
                // the next error builds a new one.
                alert_->deleteLater();
            }
        });
    }
    alert_->setWindowTitle(text(QStringLiteral("app_name")));
    alert_->setText(text(key->isEmpty() ? QStringLiteral("update_failed") : *key));
    InWindowAlert::open(alert_);
}

// Escape and the Cancel button reach this path, so the installation check blocks both.
void UpdateView::reject()
{
    // The sheet stays while the installation is being handed over.
    if (updater_ && updater_->installing()) {
        return;
    }
    QDialog::reject();
}

void UpdateView::closeEvent(QCloseEvent* event)
{
    // Closing through the window frame comes through here instead of reject, so the same
    // installing check is repeated.
    if (updater_ && updater_->installing()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void UpdateView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Fills the whole sheet with the theme background, whatever the style would paint.
    painter.fillRect(rect(), DesktopTheme::background());
}

} // namespace vexa
