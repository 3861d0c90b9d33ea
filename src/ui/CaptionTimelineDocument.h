#pragma once

#include "captions/CaptionTimeline.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace vexa {

// What a caption pane shows: the entries of one timeline joined into one text, with the range of
// every entry. Offsets and lengths are UTF-16 code units, the unit of the text document. Short
// entries flow together in one paragraph; a paragraph breaks after a sentence end once it holds 90
// characters, or after any entry once it holds more than 219.
struct CaptionTimelineDocument {
    struct Segment {
        qint64 sequence = 0;
        qsizetype location = 0;
        qsizetype length = 0;

        qsizetype end() const { return location + length; }
        friend bool operator==(const Segment&, const Segment&) = default;
    };

    // A replacement of `removed` units at `location` by `inserted` units of the new text.
    struct Replacement {
        qsizetype location = 0;
        qsizetype removed = 0;
        qsizetype inserted = 0;

        friend bool operator==(const Replacement&, const Replacement&) = default;
    };

    // How `update` changed the text: the first `dropped` units were removed, then `change` was made
    // to what remained.
    struct Edit {
        qsizetype dropped = 0;
        std::optional<Replacement> change;

        friend bool operator==(const Edit&, const Edit&) = default;
    };

    static constexpr qsizetype sentenceBreakCharacters = 90;
    static constexpr qsizetype paragraphBreakCharacters = 219;

    QString text;
    // One per shown entry, in entry order.
    std::vector<Segment> segments;

    // Entries with empty text are skipped; with nothing to show the text is `placeholder`.
    //
    // Two entries that `previous` showed side by side, the first with the same text, keep the
    // separator they had there. Otherwise dropping the oldest line of a full pane would move the
    // paragraph breaks of every line after it, and the whole text would be laid out again on each
    // new line; this way only the dropped line and the lines that changed are.
    static CaptionTimelineDocument build(const QList<CaptionTimeline::Entry>& entries, const QString& placeholder,
                                         const CaptionTimelineDocument* previous = nullptr);

    // Makes this document, built or last updated from `shown`, show `entries`: the same text and
    // segments as build(entries, placeholder, this), in time for what changed rather than for the
    // whole pane. Lines dropped at the front are cut off, the lines that follow them unchanged keep
    // their text and separators as they are, and only the text after the last of those is built
    // again. The returned edit turns the old text into the new one.
    Edit update(const QList<CaptionTimeline::Entry>& shown, const QList<CaptionTimeline::Entry>& entries,
                const QString& placeholder);

    // The smallest middle of `from` to replace so that it becomes `to`; none when they are equal.
    // Never splits a surrogate pair of `to`.
    static std::optional<Replacement> replacement(QStringView from, QStringView to);

    const Segment* segment(qint64 sequence) const;
    // The first segment whose sequence is larger than `sequence`.
    const Segment* firstAfter(qint64 sequence) const;
    // The segment holding the UTF-16 index: the first whose end is not before it, else the last.
    const Segment* segmentAt(qsizetype index) const;
    QString segmentText(const Segment& segment) const { return text.mid(segment.location, segment.length); }

private:
    // Appends entries[from…] as `build` does; entries[0…from) are shown already, each with text.
    void appendEntries(const QList<CaptionTimeline::Entry>& entries, qsizetype from,
                       const CaptionTimelineDocument* previous);
};

} // namespace vexa
