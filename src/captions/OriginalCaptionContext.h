#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace vexa {

// A short window of the newest transcript lines joined into one running text. Unlike the caption
// timeline it only moves forward (a line older than the newest seen is refused) and it cuts the
// oldest text at the front behind "…" rather than only dropping whole lines, so the window always
// ends with the newest words. Characters are extended grapheme clusters.
//
// A plain value; its owner serialises all access.
class OriginalCaptionContext {
public:
    // One transcript line in the window.
    struct Segment {
        qint64 sequence = 0;
        // Trimmed of surrounding whitespace, never empty.
        QString text;
        // A final segment is never changed again.
        bool final = false;
        // Character count of `text`, kept so that bounds need no recounting.
        qsizetype characters = 0;

        friend bool operator==(const Segment&, const Segment&) = default;
    };

    struct Snapshot {
        // The last segment's text.
        QString current;
        // All texts but the last, joined with one space.
        QString context;
        // All texts joined with one space.
        QString combined;
        std::optional<qint64> currentSequence;
        bool currentIsFinal = false;

        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    OriginalCaptionContext(qsizetype maximumSegments, qsizetype maximumCharacters);

    // Empties the window and forgets the line numbers seen, keeping the bounds.
    void reset();

    // Offers one transcript line; an empty `text` withdraws the line. True when the window changed.
    bool accept(qint64 sequence, const QString& text, bool final);

    Snapshot snapshot() const;
    // The segments' characters plus one for every space between two of them.
    qsizetype retainedCharacterCount() const;

    qsizetype maximumSegments() const { return maximumSegments_; }
    qsizetype maximumCharacters() const { return maximumCharacters_; }
    // In arrival order, which is increasing sequence.
    const QList<Segment>& segments() const { return segments_; }
    // The highest line number ever appended; -1 while none was.
    qint64 newestSequence() const { return newestSequence_; }
    // The highest line number dropped or withdrawn; -1 while none was.
    qint64 prunedThroughSequence() const { return prunedThroughSequence_; }

private:
    void setText(Segment& segment, const QString& trimmed) const;
    void dropFirstSegment();
    void trimToBounds();

    qsizetype maximumSegments_;
    qsizetype maximumCharacters_;
    QList<Segment> segments_;
    qint64 newestSequence_ = -1;
    qint64 prunedThroughSequence_ = -1;
};

} // namespace vexa
