/*
 * Maps complete translations to lines of the session model's history list and tells the caller
 * which edit keeps the two in step. `rows_` mirrors the list with strictly increasing permanent
 * positions, found by binary search. `entries_` holds, for each target and sequence, the newest
 * revision, its text and its row. `withdrawnKeys_` bounds the entries that have no row. When rows
 * or withdrawn keys exceed the limit, the oldest are dropped and `forget` raises
 * `prunedThroughSequence_`, after which messages for that sequence or lower are refused.
 */
#include "captions/CompleteTranslationHistory.h"

#include <QtGlobal>

#include <algorithm>
#include <limits>
#include <utility>

namespace vexa {

// A negative limit becomes zero, so every row appended afterwards is dropped at once.
CompleteTranslationHistory::CompleteTranslationHistory(qsizetype limit) : limit_(qMax<qsizetype>(limit, 0)) {}

void CompleteTranslationHistory::reset(qsizetype lineCount)
{
    entries_.clear();
    withdrawnKeys_.clear();
    rows_.clear();
    // A negative count describes no list at all; treat it as an empty one.
    lineCount = qMax<qsizetype>(lineCount, 0);
    rows_.reserve(lineCount);
    // For example `reset(3)` gives rows at positions 0, 1 and 2 with no keys, and the next
    // appended row gets position 3.
    for (qsizetype position = 0; position < lineCount; ++position) {
        rows_.append(Row{position, std::nullopt});
    }
    nextPosition_ = lineCount;
    prunedThroughSequence_ = -1;
}

void CompleteTranslationHistory::forget(const Key& key)
{
    entries_.erase(key);
    // The bound is shared by every target: forgetting sequence 7 in one language also refuses new
    // entries for sequence 7 or lower in the others.
    prunedThroughSequence_ = qMax(prunedThroughSequence_, key.sequence);
}

qint64 CompleteTranslationHistory::appendRow(std::optional<Key> key)
{
    const qint64 position = nextPosition_++;
    rows_.append(Row{position, std::move(key)});
    // A dropped row that showed a translation also forgets that translation's entry.
    while (rows_.size() > limit_) {
        if (const std::optional<Key>& dropped = rows_.first().key) {
            forget(*dropped);
        }
        rows_.removeFirst();
    }
    return position;
}

std::optional<qsizetype> CompleteTranslationHistory::rowIndex(qint64 position) const
{
    // A binary search, valid because positions only grow: `appendRow` increments them, `reset`
    // numbers rows in order, and removal keeps the order.
    const auto found = std::lower_bound(rows_.cbegin(), rows_.cend(), position,
                                        [](const Row& row, qint64 value) { return row.position < value; });
    if (found == rows_.cend() || found->position != position) {
        return std::nullopt;
    }
    return found - rows_.cbegin();
}

void CompleteTranslationHistory::retainWithdrawal(const Key& key)
{
    withdrawnKeys_.append(key);
    while (withdrawnKeys_.size() > limit_) {
        forget(withdrawnKeys_.takeFirst());
    }
}

std::optional<CompleteTranslationHistory::Entry> CompleteTranslationHistory::entry(const Key& key) const
{
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool CompleteTranslationHistory::recordFailure(const QString& target, qint64 sequence, qint64 revision)
{
    if (sequence < 0 || revision < 0) {
        return false;
    }
    const Key key{target, sequence};
    if (const auto found = entries_.find(key); found != entries_.end()) {
        Entry& existing = found->second;
        // For example, with revision 3 stored with a result, a failure of revision 3 is refused,
        // while a failure of revision 4 clears `hasResult`, so a later text for revision 4 is
        // still accepted.
        if (existing.revision > revision || (existing.revision == revision && existing.hasResult)) {
            return false;
        }
        // The line, if any, keeps showing the older text.
        existing.revision = revision;
        existing.final = false;
        existing.hasResult = false;
        return true;
    }
    if (sequence <= prunedThroughSequence_) {
        return false;
    }
    // A failure without an earlier entry has no row, so it joins the withdrawn keys to stay within
    // the limit.
    entries_[key] = Entry{std::nullopt, revision, false, QString(), false};
    retainWithdrawal(key);
    return true;
}

CompleteTranslationHistory::LineEdit CompleteTranslationHistory::apply(const QString& target, qint64 sequence,
                                                                       qint64 revision, const QString& text, bool final)
{
    using Kind = LineEdit::Kind;
    if (sequence < 0 || revision < 0) {
        return {};
    }
    const Key key{target, sequence};
    std::optional<qint64> oldPosition;
    bool hiddenBefore = false;
    if (const auto found = entries_.find(key); found != entries_.end()) {
        Entry& existing = found->second;
        if (revision < existing.revision) {
            return {};
        }
        // The same revision again is a duplicate; only a promotion to final is admitted, as an
        // edit of kind `none`.
        if (revision == existing.revision && existing.hasResult) {
            if (final && !existing.final) {
                existing.final = true;
                return {Kind::none, -1, QString()};
            }
            return {};
        }
        // A newer revision, or the revision whose translation failed before.
        oldPosition = existing.position;
        // An existing entry without a row is withdrawn or failed, so it is already in
        // `withdrawnKeys_`.
        hiddenBefore = !existing.position;
    } else if (sequence <= prunedThroughSequence_) {
        return {};
    }

    if (!text.isEmpty()) {
        const QString line = QLatin1Char('[') + target + QStringLiteral("] ") + text;
        if (oldPosition) {
            if (const auto index = rowIndex(*oldPosition)) {
                entries_[key] = Entry{oldPosition, revision, final, text, true};
                return {Kind::rewrite, *index, line};
            }
        }
        // Never shown, withdrawn, or its line has been dropped: a new line at the end.
        withdrawnKeys_.removeAll(key);
        const qint64 position = appendRow(key);
        entries_[key] = Entry{position, revision, final, text, true};
        return {Kind::append, -1, line};
    }

    // The entry is kept with `hasResult` set, so a repeated withdrawal of the same revision is
    // ignored.
    entries_[key] = Entry{std::nullopt, revision, final, QString(), true};
    // A translation that already had no line is already counted among the withdrawn ones.
    if (!hiddenBefore) {
        retainWithdrawal(key);
    }
    if (oldPosition) {
        if (const auto index = rowIndex(*oldPosition)) {
            rows_.removeAt(*index);
            return {Kind::remove, *index, QString()};
        }
    }
    return {Kind::none, -1, QString()};
}

QList<CompleteTranslationHistory::Translation> CompleteTranslationHistory::latestTwo(const QString& target) const
{
    QList<Translation> result;
    // Entries are ordered by target, then sequence: walk this target's entries from the largest
    // sequence down, skipping translations that have no line.
    auto it = entries_.upper_bound(Key{target, std::numeric_limits<qint64>::max()});
    while (it != entries_.begin() && result.size() < 2) {
        --it;
        if (it->first.target != target) {
            break;
        }
        if (it->second.position) {
            result.append(Translation{it->first.sequence, it->second.revision, it->second.text});
        }
    }
    return result;
}

} // namespace vexa
