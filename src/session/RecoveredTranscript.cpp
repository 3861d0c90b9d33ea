/*
 * Turns a recovered journal's lines into the two export forms. history produces the plain text
 * lines and timings produces a CaptionTimingRecord for subtitle files. Each walks `lines` in
 * stored order. Lines without original text contribute only their translations.
 */
#include "session/RecoveredTranscript.h"

#include "session/HistoryClock.h"

#include <QDateTime>

namespace vexa {

QStringList RecoveredTranscript::history() const
{
    QStringList result;
    for (const TranscriptJournalLine& line : lines) {
        if (!line.text.isEmpty()) {
            // `changed` is milliseconds after `startedAt`. For example, a session started at
            // 09:00:00 local time with a line changed at 90000 ms is stamped with the time of day
            // 09:01:30.
            const QTime time = QDateTime::fromMSecsSinceEpoch(startedAt + line.changed).toLocalTime().time();
            result.append(QLatin1Char('[') + HistoryClock::timeOfDay(time) + QStringLiteral("] ") + line.text);
        }
        // Translations are listed even when the original text is empty, and then without a
        // preceding original line.
        for (const TranscriptJournalLine::Translation& translation : line.translations) {
            result.append(QLatin1Char('[') + translation.target + QStringLiteral("] ") + translation.text);
        }
    }
    return result;
}

CaptionTimingRecord RecoveredTranscript::timings(qsizetype maximumLines) const
{
    // Uptime seconds from 0: milliseconds go in and come out unchanged.
    const auto at = [](qint64 milliseconds) { return double(milliseconds) / 1000.0; };
    CaptionTimingRecord record(maximumLines, 0);
    for (const TranscriptJournalLine& line : lines) {
        if (!line.text.isEmpty()) {
            // The first call sets when the text appeared, the second when it last changed.
            record.recordOriginal(line.sequence, line.text, line.final, at(line.appeared));
            record.recordOriginal(line.sequence, line.text, line.final, at(line.changed));
        }
        for (const TranscriptJournalLine::Translation& translation : line.translations) {
            if (!translation.text.isEmpty()) {
                // Empty translations are left out of the timing record, though history still lists
                // them.
                record.recordTranslation(line.sequence, translation.target, translation.text, at(translation.arrived));
            }
        }
    }
    return record;
}

qsizetype RecoveredTranscript::originalLineCount() const
{
    qsizetype count = 0;
    for (const TranscriptJournalLine& line : lines) {
        count += line.text.isEmpty() ? 0 : 1;
    }
    return count;
}

} // namespace vexa
