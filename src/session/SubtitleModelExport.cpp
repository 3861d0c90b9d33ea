// Export of the caption history: the plain text transcript, or subtitle files timed from the
// recorded caption timing.
#include "session/SubtitleModel.h"

#include "session/ExportText.h"
#include "session/SubtitleCues.h"

#include <QDateTime>
#include <QSaveFile>

namespace vexa {

// The name is always a .txt name, whatever format is chosen later. For example, 1700000000 gives
// "VexaSubtitle-1700000000.txt".
QString SubtitleModel::suggestedExportFileName(qint64 unixSeconds)
{
    return QStringLiteral("VexaSubtitle-%1.txt").arg(unixSeconds);
}

QString SubtitleModel::suggestedExportFileName()
{
    return suggestedExportFileName(QDateTime::currentSecsSinceEpoch());
}

QList<ExportChoice> SubtitleModel::exportChoices() const
{
    return exportChoices(captionTimings_, targets_);
}

QList<ExportChoice> SubtitleModel::exportChoices(const CaptionTimingRecord& timings, const QStringList& targets)
{
    // The languages that have translations to export: the user's targets in their order, then any
    // other language the session translated into (the targets may have been changed since).
    QStringList translated;
    // Each line stores its translation targets as indexes into timings.targets(). The distinct
    // languages are collected in the order they are first seen.
    for (const CaptionTimingRecord::Line& line : timings.lines()) {
        for (qsizetype index : line.translationTargets()) {
            const QString& target = timings.targets()[index];
            if (!translated.contains(target)) {
                translated.append(target);
            }
        }
    }
    QStringList languages;
    for (const QString& target : targets) {
        if (translated.contains(target) && !languages.contains(target)) {
            languages.append(target);
        }
    }
    for (const QString& target : translated) {
        if (!languages.contains(target)) {
            languages.append(target);
        }
    }

    // The default choice comes first. Each format then offers the original alone, each language
    // alone, each language with the original, and all languages with the original when there is
    // more than one. With {en, ja} that makes 1 + 2 × 6 = 13 choices; with no translations it
    // makes 3.
    QList<ExportChoice> choices{ExportChoice{}};
    for (const SubtitleFile::Format format : {SubtitleFile::Format::subRip, SubtitleFile::Format::webVtt}) {
        choices.append(ExportChoice{format, true, {}});
        for (const QString& language : languages) {
            choices.append(ExportChoice{format, false, {language}});
        }
        for (const QString& language : languages) {
            choices.append(ExportChoice{format, true, {language}});
        }
        if (languages.size() > 1) {
            choices.append(ExportChoice{format, true, languages});
        }
    }
    return choices;
}

void SubtitleModel::exportTranscript()
{
    // Demo captions are never exported; the demo is reported as having no history.
    if (demo_) {
        setErrorKey(errorKey::noHistory);
        return;
    }
    exportLines(history_, captionTimings_, targets_);
}

void SubtitleModel::exportLines(const QStringList& history, const CaptionTimingRecord& timings,
                                const QStringList& targets)
{
    // An empty history stops before any destination dialog opens.
    if (history.isEmpty()) {
        setErrorKey(errorKey::noHistory);
        return;
    }
    // Without a chooser, a cancelled dialog or an empty path, the export ends silently.
    if (!services_.chooseExportDestination) {
        return;
    }
    const std::optional<ExportDestination> destination =
        services_.chooseExportDestination(suggestedExportFileName(), exportChoices(timings, targets));
    if (!destination || destination->path.isEmpty()) {
        return;
    }
    QByteArray content;
    // A subtitle format builds cues from the timings; otherwise the plain history lines are
    // written.
    if (const std::optional<SubtitleFile::Format> format = destination->choice.subtitles) {
        const QList<SubtitleCues::Cue> cues =
            SubtitleCues::build(timings, destination->choice.original, destination->choice.targets);
        if (cues.isEmpty()) {
            // Nothing in the chosen languages: no file rather than an empty one.
            setErrorKey(errorKey::noHistory);
            return;
        }
        content = SubtitleFile::render(cues, *format);
    } else {
        QStringList lines;
        lines.reserve(history.size());
        for (const QString& line : history) {
            lines.append(ExportText::transcriptLine(line));
        }
        // The lines are joined with '\n', with no trailing newline, and encoded as UTF-8.
        content = lines.join(QLatin1Char('\n')).toUtf8();
    }
    // Written next to the destination and renamed over it only when complete.
    QSaveFile file(destination->path);
    // With no direct-write fallback, a folder where no temporary file can be made fails the export
    // instead of writing over the target in place.
    file.setDirectWriteFallback(false);
    // A short write also counts as a failure. cancelWriting drops the temporary file, so any
    // existing file at the path stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        file.cancelWriting();
        setErrorKey(errorKey::exportFailed);
    }
}

} // namespace vexa
