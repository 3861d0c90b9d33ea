#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <map>
#include <optional>

namespace vexa {

// Where each complete translation sits in the session model's flat list of history lines, so that a
// revised translation rewrites its own line, a withdrawn one deletes it, and one that comes back
// after a withdrawal gets a new line at the end.
//
// The history keeps one row per line of the model's list, in the same order, each with a permanent
// position number; every line the model appends gets a row, so row index and line index agree.
// How the session model uses it:
//   - `appendRow(std::nullopt)` just before appending a transcript or realtime translation line;
//   - `reset(lineCount)` whenever its list is replaced by anything other than its own line edits;
//   - `apply(...)` for a complete translation the Chinese guard accepted, then performs the
//     returned `LineEdit` on its list;
//   - `recordFailure(...)` when a complete translation failed (reported or guarded);
//   - `latestTwo(target)` for the current and previous translation of a language.
// The list and the rows share `limit`, so both drop their oldest lines together.
//
// A plain value; its owner serialises all access.
class CompleteTranslationHistory {
public:
    // One translation: a transcript line in one target language.
    struct Key {
        // The target language code exactly as it came with the translation.
        QString target;
        qint64 sequence = 0;

        friend bool operator==(const Key&, const Key&) = default;
        friend bool operator<(const Key& left, const Key& right)
        {
            return left.target != right.target ? left.target < right.target : left.sequence < right.sequence;
        }
    };

    // One line of the model's list.
    struct Row {
        // Permanent; rows are in increasing position order.
        qint64 position = 0;
        // The translation shown on this line; none for lines of no complete translation.
        std::optional<Key> key;

        friend bool operator==(const Row&, const Row&) = default;
    };

    // What is known about one translation.
    struct Entry {
        // The row that shows it; none while withdrawn, or failed before any result.
        std::optional<qint64> position;
        // The newest revision seen.
        qint64 revision = 0;
        bool final = false;
        // Empty for a withdrawal or a failure without result.
        QString text;
        // A text or withdrawal arrived for `revision`; false after a failure.
        bool hasResult = false;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // A shown translation, as `latestTwo` reports it.
    struct Translation {
        qint64 sequence = 0;
        qint64 revision = 0;
        QString text;

        friend bool operator==(const Translation&, const Translation&) = default;
    };

    // What the session model does to its list of history lines after `apply`.
    struct LineEdit {
        enum class Kind {
            // Stale, negative or forgotten: nothing else happens, the timeline is not fed either.
            ignored,
            // Admitted without touching the list (the translation only became final, or a withdrawal
            // of a translation that had no line); the model goes on with its timeline bookkeeping.
            none,
            // Replace line `index` by `line`, if the list has that many lines.
            rewrite,
            // Append `line`, dropping the oldest lines beyond `limit` as the rows already did.
            append,
            // Remove line `index`, if the list has that many lines.
            remove,
        };

        Kind kind = Kind::ignored;
        qsizetype index = -1;
        // "[" + target + "] " + text, for `rewrite` and `append`.
        QString line;

        friend bool operator==(const LineEdit&, const LineEdit&) = default;
    };

    explicit CompleteTranslationHistory(qsizetype limit);

    // Forgets everything and describes an existing list of `lineCount` lines of no translation.
    void reset(qsizetype lineCount);

    // A row for a new last line of the list; returns its position. Beyond `limit` rows the oldest
    // are dropped, and with them the translations they showed.
    qint64 appendRow(std::optional<Key> key);

    // This revision of the translation failed. True when recorded; a shown line keeps its older text.
    bool recordFailure(const QString& target, qint64 sequence, qint64 revision);

    // The history side of applying a complete translation (an empty `text` withdraws it). The caller
    // then performs the returned edit on its list while marking the edit as its own (so it does not
    // call `reset`), and, unless the result is `ignored`, feeds the same values into the target's
    // translation timeline.
    LineEdit apply(const QString& target, qint64 sequence, qint64 revision, const QString& text, bool final);

    // The two shown translations of `target` with the largest sequences, largest first.
    QList<Translation> latestTwo(const QString& target) const;

    qsizetype limit() const { return limit_; }
    const std::map<Key, Entry>& entries() const { return entries_; }
    std::optional<Entry> entry(const Key& key) const;
    const QList<Row>& rows() const { return rows_; }
    // Translations without a line, oldest first.
    const QList<Key>& withdrawnKeys() const { return withdrawnKeys_; }
    qint64 nextPosition() const { return nextPosition_; }
    // The highest sequence whose translation was forgotten, in any language; -1 while none was.
    qint64 prunedThroughSequence() const { return prunedThroughSequence_; }

private:
    // Index of the row with exactly this position.
    std::optional<qsizetype> rowIndex(qint64 position) const;
    // Remembers a translation that has no line, within `limit`.
    void retainWithdrawal(const Key& key);
    void forget(const Key& key);

    qsizetype limit_;
    std::map<Key, Entry> entries_;
    QList<Row> rows_;
    QList<Key> withdrawnKeys_;
    qint64 nextPosition_ = 0;
    qint64 prunedThroughSequence_ = -1;
};

inline size_t qHash(const CompleteTranslationHistory::Key& key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.target, key.sequence);
}

} // namespace vexa
