#pragma once

#include "captions/CaptionTimingRecord.h"

#include <QList>
#include <QString>

namespace vexa {

// One caption line as the transcript journal keeps it: the original text and every translation,
// with the session-relative times (milliseconds since the session became ready) that subtitle
// files are timed from. A plain value, copied into the journal and read back from it.
struct TranscriptJournalLine {
    struct Translation {
        QString target;
        QString text;
        qint64 arrived = 0;

        friend bool operator==(const Translation&, const Translation&) = default;
    };

    qint64 sequence = 0;
    bool final = false;
    // When the original text first appeared and when it last changed (became final).
    qint64 appeared = 0;
    qint64 changed = 0;
    // Empty while the line has no original text (withdrawn, or known only from a translation).
    QString text;
    // In the order they first arrived, as the timing record keeps them.
    QList<Translation> translations;

    // A line with no text at all: the journal forgets it.
    bool isEmpty() const { return text.isEmpty() && translations.isEmpty(); }

    // The line as the timing record holds it.
    static TranscriptJournalLine from(const CaptionTimingRecord& record, const CaptionTimingRecord::Line& line);

    friend bool operator==(const TranscriptJournalLine&, const TranscriptJournalLine&) = default;
};

} // namespace vexa
