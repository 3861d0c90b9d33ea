/*
 * Builds the check window as one centred column (symbol, title, wide meter, failure notice,
 * permissions button, close) and rebuilds its texts and failure state through refresh. The check
 * starts on the first show. Every exit, by the button or by closing the enclosing window, goes
 * through finish, which awaits the check's stop before emitting finished and calling terminate.
 * started_, finishing_ and done_ keep the start, the finish and the close to one each, in that
 * order.
 */
#include "ui/audio/LocalAudioCheckView.h"

#include "session/SubtitleModel.h"
#include "ui/LocalizedText.h"
#include "ui/audio/AudioMeterView.h"
#include "ui/kit/DesktopButton.h"
#include "ui/kit/DesktopSymbol.h"
#include "ui/kit/DesktopTheme.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace vexa {
namespace {

// Default options: permissionPage keeps its member default, while openPage and terminate stay
// empty for the constructor's fallbacks.
LocalAudioCheckView::Options standardOptions()
{
    return {};
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace

LocalAudioCheckView::LocalAudioCheckView(SubtitleModel& model, Source source, TextLookup lookup, QWidget* parent)
    : LocalAudioCheckView(model, source, std::move(lookup), standardOptions(), parent)
{
}

// options_ is declared before check_, so check_ is built from the already moved options;
// reordering those members would hand it a moved-from value.
LocalAudioCheckView::LocalAudioCheckView(SubtitleModel& model, Source source, TextLookup lookup, Options options,
                                         QWidget* parent)
    : QWidget(parent), model_(&model), source_(source), lookup_(std::move(lookup)), options_(std::move(options)),
      check_(options_.check)
{
    // Each empty callback gets a fallback, so the code below calls them without testing: no page,
    // the desktop's URL handler, quitting the application.
    if (!options_.permissionPage) {
        options_.permissionPage = [](Source) { return std::nullopt; };
    }
    if (!options_.openPage) {
        options_.openPage = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    }
    if (!options_.terminate) {
        options_.terminate = [] { QCoreApplication::quit(); };
    }

    setTextColor(this, DesktopTheme::text());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(28);
    column->addStretch();

    symbol_ = new DesktopSymbol(
        source == Source::microphone ? QStringLiteral("mic.fill") : QStringLiteral("speaker.wave.2.fill"), 48, this);
    symbol_->setColor(DesktopTheme::highlight());
    column->addWidget(symbol_, 0, Qt::AlignHCenter);

    title_ = new QLabel(this);
    title_->setFont(DesktopTheme::font(28));
    title_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_, 0, Qt::AlignHCenter);

    // The meter belongs to the check, which must already exist here; true selects the wide bar.
    meter_ = new AudioMeterView(model, *check_.meter(), true, lookup_, this);
    column->addWidget(meter_, 0, Qt::AlignHCenter);

    failure_ = new QLabel(this);
    failure_->setAlignment(Qt::AlignCenter);
    failure_->setWordWrap(true);
    setTextColor(failure_, DesktopTheme::muted());
    // The whole width, the text centred in it: held to its preferred width the label wrapped a short
    // message onto lines that its height then cut off.
    column->addWidget(failure_);

    permissions_ = new DesktopButton(QString(), DesktopButtonStyle{}, this);
    column->addWidget(permissions_, 0, Qt::AlignHCenter);
    connect(permissions_, &QAbstractButton::clicked, this, [this] {
        // Only the page opens; the check is not restarted.
        if (const std::optional<QUrl> page = options_.permissionPage(source_)) {
            options_.openPage(*page);
        }
    });

    close_ = new DesktopButton(QString(), DesktopButtonStyle{true, false, 1.0, false}, this);
    column->addWidget(close_, 0, Qt::AlignHCenter);
    connect(close_, &QAbstractButton::clicked, this, [this] { finish(); });
    column->addStretch();

    // Texts are rebuilt on each change of failure, running state or language; the direct call
    // fills them before the first show.
    connect(&check_, &LocalAudioCheck::failedChanged, this, &LocalAudioCheckView::refresh);
    connect(&check_, &LocalAudioCheck::runningChanged, this, &LocalAudioCheckView::refresh);
    connect(&model, &SubtitleModel::languageChanged, this, &LocalAudioCheckView::refresh);
    refresh();
}

LocalAudioCheckView::~LocalAudioCheckView()
{
    // The filter sits on another widget that can outlive this view; the QPointer is null if that
    // window is already gone.
    if (watchedWindow_) {
        watchedWindow_->removeEventFilter(this);
    }
}

void LocalAudioCheckView::refresh()
{
    const QString language = model_ ? model_->language() : QString();
    title_->setText(localizedText(lookup_, AudioCaptureTypes::rawValue(source_), language));
    failure_->setText(localizedText(lookup_, QStringLiteral("device_failed"), language));
    permissions_->setLabelText(localizedText(lookup_, QStringLiteral("ux_open_permissions"), language));
    close_->setLabelText(localizedText(lookup_, QStringLiteral("close"), language));
    const bool failed = check_.failed();
    failure_->setVisible(failed);
    // The button shows only in the failure state, and only when the source has a settings page to
    // open.
    permissions_->setVisible(failed && options_.permissionPage(source_).has_value());
}

void LocalAudioCheckView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The filter moves when the view lands in a different top-level window; a view that is itself
    // the window installs none.
    if (QWidget* top = window(); top != this && top != watchedWindow_) {
        if (watchedWindow_) {
            watchedWindow_->removeEventFilter(this);
        }
        watchedWindow_ = top;
        top->installEventFilter(this);
    }
    if (!started_) {
        started_ = true;
        // The environment names the devices for a check run from a terminal; otherwise the settings do.
        const QString microphone = LocalAudioCheck::microphoneUID(model_ ? model_->microphoneUID() : QString());
        const QString output = LocalAudioCheck::outputUID(model_ ? model_->outputUID() : QString());
        check_.start(source_, microphone, output);
    }
}

bool LocalAudioCheckView::eventFilter(QObject* watched, QEvent* event)
{
    // Closing the window while the check runs goes through "close", so the report is written first.
    if (watched == watchedWindow_ && event->type() == QEvent::Close && !done_) {
        // The close is refused for now; finish ends the application itself once the report is
        // written.
        event->ignore();
        finish();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<> LocalAudioCheckView::finish()
{
    // A second click or close while the check stops returns at once, so stop and terminate run
    // once.
    if (finishing_) {
        co_return;
    }
    finishing_ = true;
    // The view can be destroyed during the await; the guard keeps the following steps off a dead
    // object.
    QPointer<LocalAudioCheckView> self(this);
    co_await check_.stop();
    if (!self) {
        co_return;
    }
    // From here the event filter lets a close through.
    done_ = true;
    Q_EMIT finished();
    options_.terminate();
}

void LocalAudioCheckView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), DesktopTheme::background());
}

} // namespace vexa
