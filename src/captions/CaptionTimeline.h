#pragma once

#include <QList>
#include <QString>

#include <map>
#include <optional>

namespace vexa {

// One language's caption lines as the service revises them: an ordered, bounded list that is immune
// to late, duplicated and out-of-order deliveries. Withdrawn and failed lines are remembered after
// their entries are gone (tombstones), so that stale data cannot bring them back. Bounded in lines,
// characters (extended grapheme clusters) and tombstones; the oldest lines are forgotten first, and
// anything at or below the newest forgotten line number is refused from then on.
//
// A plain value: copies are independent, and the owner serialises all access.
class CaptionTimeline {
public:
    // One caption line; its identity (for views that track lines) is `sequence`.
    struct Entry {
        qint64 sequence = 0;
        // Larger is newer.
        qint64 revision = 0;
        // Never empty, at most `maximumCharacters` characters.
        QString text;
        // The service has declared the line settled.
        bool final = false;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // What is remembered about a line number that has no entry.
    struct Marker {
        qint64 revision = 0;
        // true: withdrawn (accepted with empty text); false: its translation failed before any text.
        bool withdrawn = false;

        friend bool operator==(const Marker&, const Marker&) = default;
    };

    // The outcome of `accept`.
    enum class Change {
        // A new entry was added.
        inserted,
        // An existing entry's revision, text and final flag were replaced.
        replaced,
        // Accepted without adding, replacing or removing text: an entry only became final, or a
        // withdrawal was remembered for a line without an entry.
        metadataOnly,
        // An existing entry was withdrawn and deleted.
        removed,
        // Nothing changed: stale, invalid or not allowed.
        rejected,
    };

    CaptionTimeline(qsizetype maximumEntries, qsizetype maximumCharacters, qsizetype maximumTombstones,
                    bool finalIsImmutable);

    // Back to the starting state, keeping the bounds.
    void reset();

    // Sorted by strictly increasing `sequence`.
    const QList<Entry>& entries() const { return entries_; }
    // The sum of the entries' character counts.
    qsizetype retainedCharacterCount() const { return retainedCharacterCount_; }
    qsizetype maximumEntries() const { return maximumEntries_; }
    qsizetype maximumCharacters() const { return maximumCharacters_; }
    qsizetype maximumTombstones() const { return maximumTombstones_; }
    bool finalIsImmutable() const { return finalIsImmutable_; }
    const std::map<qint64, Marker>& tombstones() const { return tombstones_; }
    // Failures reported for lines whose older text is still shown: sequence → failed revision.
    const std::map<qint64, qint64>& retainedFailures() const { return retainedFailures_; }
    // The highest line number that has been forgotten; -1 while none has.
    qint64 prunedThroughSequence() const { return prunedThroughSequence_; }

    std::optional<Entry> entry(qint64 sequence) const;
    // The largest revision known for the line: of its entry, its tombstone or its retained failure.
    std::optional<qint64> latestRevision(qint64 sequence) const;

    // The translation of this revision of the line failed. True when recorded; the entry (if any)
    // stays visible and only revisions at or above the failed one may replace it.
    bool recordFailure(qint64 sequence, qint64 revision);

    // Offers one revision of one line; an empty `text` withdraws the line. Over-long text keeps its
    // end behind "…". The result is reported after trimming to the bounds, even when the trimming
    // removed the line just accepted.
    Change accept(qint64 sequence, qint64 revision, const QString& text, bool final);

private:
    // Index of the first entry whose sequence is not less than `sequence`.
    qsizetype lowerBound(qint64 sequence) const;
    bool hasEntryAt(qsizetype index, qint64 sequence) const;
    void raisePrunedThrough(qint64 sequence);
    void trimEntries();
    void trimTombstones();

    QList<Entry> entries_;
    qsizetype retainedCharacterCount_ = 0;
    qsizetype maximumEntries_;
    qsizetype maximumCharacters_;
    qsizetype maximumTombstones_;
    bool finalIsImmutable_;
    std::map<qint64, Marker> tombstones_;
    std::map<qint64, qint64> retainedFailures_;
    qint64 prunedThroughSequence_ = -1;
};

} // namespace vexa
