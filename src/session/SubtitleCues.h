#pragma once

#include "captions/CaptionTimingRecord.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vexa {

// Turns the recorded caption timing into subtitle cues, one per caption line that has text in the
// chosen languages, in line order. Times are milliseconds since the session became ready.
//
// The timing rules, in order:
//   - A cue starts when its line first appeared (a line known only from its translations: when the
//     first of them arrived), or when the cue before it ends, if that is later.
//   - It ends when the line became final plus `finalHold`, so that a pause in the speech clears the
//     screen after the last words could be read; a line that never became final ends its hold
//     after its last change.
//   - It ends earlier when the next cue's line appears first: the next words replace it, as they did
//     on screen, so cues never overlap.
//   - It lasts at least `minimumDuration`; when that runs past the next line's appearance the next
//     cue starts later instead, so times never overlap or go backwards.
// Translations take the times of their original line, so every language lines up with the speech
// and with the others.
class SubtitleCues {
public:
    static constexpr qint64 finalHoldMilliseconds = 2000;
    static constexpr qint64 minimumDurationMilliseconds = 700;

    struct Cue {
        struct Line {
            // One line: the caption text with its line breaks turned into spaces, never empty.
            QString text;
            // Right-to-left text (a right-to-left target language, or an original that reads so).
            bool rightToLeft = false;

            friend bool operator==(const Line&, const Line&) = default;
        };

        qint64 start = 0;
        qint64 end = 0;
        // Top to bottom: the original first, then the translations in the order asked for.
        QList<Line> lines;

        friend bool operator==(const Cue&, const Cue&) = default;
    };

    // Cues with the original line when `original` is set and one line per translation into `targets`,
    // in that order. A line that has none of these texts gets no cue; one that lacks some of them
    // (a withdrawn or failed translation) carries the others.
    static QList<Cue> build(const CaptionTimingRecord& record, bool original, const QStringList& targets);

    // The text as one subtitle line: control characters other than tab are left out (`ExportText`),
    // each run of line breaks becomes a space, surrounding white space goes.
    static QString singleLine(const QString& text);
};

} // namespace vexa
