#pragma once

#include "captions/CaptionTimingRecord.h"
#include "session/TranscriptJournalLine.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vexa {

// The transcript of an earlier live session as its journal kept it, ready to export like the
// captions of the current one.
struct RecoveredTranscript {
    // The journal it was read from.
    QString path;
    // Wall-clock Unix milliseconds at which that session became ready.
    qint64 startedAt = 0;
    QString translationMode;
    QStringList targets;
    // The session ended normally.
    bool complete = false;
    // By increasing sequence, at most the journal's line bound; the last one may still be open.
    QList<TranscriptJournalLine> lines;
    // Records that could not be read (a torn last record, or damage) and were left out.
    qsizetype skippedRecords = 0;

    // Lines of the plain text export, in the history's form: "[time] original" (the time of day at
    // which the line last changed), then "[target] translation" for each of its translations.
    QStringList history() const;
    // The timing of the lines as subtitle files need it; times count from the session's start.
    CaptionTimingRecord timings(qsizetype maximumLines) const;
    // How many lines have an original text.
    qsizetype originalLineCount() const;
};

} // namespace vexa
