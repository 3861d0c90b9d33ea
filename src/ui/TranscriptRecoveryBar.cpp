/*
 * Shows the model's recovered-transcript state and journal note as one wrapped message with up to
 * three buttons. Each button forwards its click to the model. The bar re-reads everything in
 * refresh whenever any of four model signals fires. The model stays the only state: refresh
 * derives the text, the button labels and every visibility from it each time.
 */
#include "ui/TranscriptRecoveryBar.h"

#include "session/SubtitleModel.h"
#include "ui/LocalizedText.h"
#include "ui/kit/DesktopAccessibility.h"
#include "ui/kit/DesktopButton.h"
#include "ui/kit/DesktopTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>

namespace vexa {

TranscriptRecoveryBar::TranscriptRecoveryBar(SubtitleModel& model, TextLookup text, QWidget* parent)
    : QWidget(parent), model_(model), text_(std::move(text)), message_(new QLabel(this)),
      export_(new DesktopButton(QString(), DesktopButtonStyle{true, false, 1, false}, this)),
      discard_(new DesktopButton(QString(), {}, this)), close_(new DesktopButton(QString(), {}, this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    message_->setWordWrap(true);
    message_->setFont(DesktopTheme::font(13));
    QPalette colours = message_->palette();
    colours.setColor(QPalette::WindowText, DesktopTheme::text());
    message_->setPalette(colours);
    row->addWidget(message_, 1, Qt::AlignVCenter);
    for (DesktopButton* button : {export_, discard_, close_}) {
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    // A screen reader hears the note when it appears.
    DesktopAccessibility::setRole(this, QAccessible::AlertMessage);

    connect(export_, &QAbstractButton::clicked, this, [this] { model_.exportRecoveredTranscript(); });
    connect(discard_, &QAbstractButton::clicked, this, [this] { model_.discardRecoveredTranscript(); });
    connect(close_, &QAbstractButton::clicked, this, [this] { model_.dismissTranscriptNote(); });
    // These are all the model values refresh reads: the recovered transcript, the note key, the
    // language and the compact mode. Any change among them rebuilds the whole bar.
    for (auto signal : {&SubtitleModel::recoveredTranscriptChanged, &SubtitleModel::transcriptNoteKeyChanged,
                        &SubtitleModel::languageChanged, &SubtitleModel::minimalChanged}) {
        connect(&model_, signal, this, &TranscriptRecoveryBar::refresh);
    }
    // Brings the bar in line with the model at once, before any signal has fired.
    refresh();
}

void TranscriptRecoveryBar::refresh()
{
    const QString language = model_.language();
    const std::optional<RecoveredTranscript>& recovered = model_.recoveredTranscript();
    const std::optional<QString> note = model_.transcriptNoteKey();
    QStringList parts;
    // The line count is formatted with the current language's locale, so 1234 lines under "de"
    // becomes "1.234" in the message.
    if (recovered) {
        parts.append(localizedText(text_, QStringLiteral("transcript_recovered"), language,
                                   {QLocale(language).toString(recovered->lines.size())}));
    }
    if (note) {
        parts.append(localizedText(text_, *note, language));
    }
    // With both a recovery and a note, the two sentences are joined by a space. With neither, the
    // text is empty and the bar is hidden below.
    message_->setText(parts.join(u' '));
    DesktopAccessibility::setName(this, message_->text());
    // All labels are set even on hidden buttons, so a button that appears later already shows text
    // in the current language.
    export_->setLabelText(localizedText(text_, QStringLiteral("transcript_recovered_export"), language));
    discard_->setLabelText(localizedText(text_, QStringLiteral("transcript_recovered_discard"), language));
    close_->setLabelText(localizedText(text_, QStringLiteral("close"), language));
    export_->setVisible(recovered.has_value());
    discard_->setVisible(recovered.has_value());
    // While a recovered transcript is shown, only export and discard are offered. Close appears
    // for a note standing alone.
    close_->setVisible(note.has_value() && !recovered);
    // The compact strip shows captions only; the note waits for the full window.
    setVisible((recovered || note) && !model_.minimal());
}

void TranscriptRecoveryBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(DesktopTheme::highlight(), 1.0));
    // The fill is the highlight colour at 12% opacity, so the bar tints whatever lies beneath it.
    // The 1-pixel border is inset half a pixel to stay inside the widget.
    painter.setBrush(DesktopTheme::withOpacity(DesktopTheme::highlight(), 0.12));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

} // namespace vexa
