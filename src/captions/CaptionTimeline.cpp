/*
 * Keeps one language's caption lines sorted by sequence and decides for each offered revision
 * whether it inserts, replaces, withdraws or is refused. An offer is checked against the retained
 * failure, the tombstone, the existing entry and the pruned-through mark. After each change the
 * entries and the tombstones are trimmed from the oldest end. Each eviction raises
 * `prunedThroughSequence_`, so later offers for those lines are refused. `retainedCharacterCount_`
 * tracks the grapheme counts of the stored texts and is adjusted on every insert, replace and
 * removal.
 */
#include "captions/CaptionTimeline.h"

#include "captions/GraphemeCount.h"

#include <QtGlobal>

#include <algorithm>
#include <utility>

namespace vexa {

// Negative bounds clamp to 0. With 0 entries allowed, every accepted text is trimmed away at once,
// yet `accept` still returns inserted.
CaptionTimeline::CaptionTimeline(qsizetype maximumEntries, qsizetype maximumCharacters, qsizetype maximumTombstones,
                                 bool finalIsImmutable)
    : maximumEntries_(qMax<qsizetype>(maximumEntries, 0)), maximumCharacters_(qMax<qsizetype>(maximumCharacters, 0)),
      maximumTombstones_(qMax<qsizetype>(maximumTombstones, 0)), finalIsImmutable_(finalIsImmutable)
{
}

// Rebuilding through the constructor clears the entries, the markers, the count and the pruned
// mark together.
void CaptionTimeline::reset()
{
    *this = CaptionTimeline(maximumEntries_, maximumCharacters_, maximumTombstones_, finalIsImmutable_);
}

qsizetype CaptionTimeline::lowerBound(qint64 sequence) const
{
    const auto found = std::lower_bound(entries_.cbegin(), entries_.cend(), sequence,
                                        [](const Entry& entry, qint64 value) { return entry.sequence < value; });
    return found - entries_.cbegin();
}

bool CaptionTimeline::hasEntryAt(qsizetype index, qint64 sequence) const
{
    // `index` may equal the size when `sequence` is above every entry. The size test guards the
    // `at`.
    return index < entries_.size() && entries_.at(index).sequence == sequence;
}

std::optional<CaptionTimeline::Entry> CaptionTimeline::entry(qint64 sequence) const
{
    const qsizetype index = lowerBound(sequence);
    if (!hasEntryAt(index, sequence)) {
        return std::nullopt;
    }
    return entries_.at(index);
}

std::optional<qint64> CaptionTimeline::latestRevision(qint64 sequence) const
{
    std::optional<qint64> latest;
    // This takes the maximum over whichever sources exist, and gives none when the line is unknown
    // to all three.
    const auto consider = [&latest](qint64 revision) { latest = latest ? qMax(*latest, revision) : revision; };
    const qsizetype index = lowerBound(sequence);
    if (hasEntryAt(index, sequence)) {
        consider(entries_.at(index).revision);
    }
    if (const auto tombstone = tombstones_.find(sequence); tombstone != tombstones_.end()) {
        consider(tombstone->second.revision);
    }
    if (const auto failure = retainedFailures_.find(sequence); failure != retainedFailures_.end()) {
        consider(failure->second);
    }
    return latest;
}

namespace {

// A withdrawn line returns only with a strictly newer revision; a line whose translation failed may
// return with the failed revision itself, since that revision never produced text.
bool tombstoneRefuses(const CaptionTimeline::Marker& marker, qint64 revision)
{
    // For example, a line withdrawn at revision 3 refuses 3 and accepts 4. A line that failed at 3
    // accepts 3.
    return marker.withdrawn ? revision <= marker.revision : revision < marker.revision;
}

} // namespace

bool CaptionTimeline::recordFailure(qint64 sequence, qint64 revision)
{
    if (sequence < 0 || revision < 0) {
        return false;
    }
    const qsizetype index = lowerBound(sequence);
    const bool exists = hasEntryAt(index, sequence);
    if (exists) {
        const Entry& existing = entries_.at(index);
        // A failure must be strictly newer than the shown text. A final entry takes none while
        // final is immutable.
        if ((finalIsImmutable_ && existing.final) || revision <= existing.revision) {
            return false;
        }
    } else if (sequence <= prunedThroughSequence_) {
        return false;
    }
    if (const auto tombstone = tombstones_.find(sequence);
        tombstone != tombstones_.end() && tombstoneRefuses(tombstone->second, revision)) {
        return false;
    }
    // A repeat of the recorded failed revision passes, and an older one is stale.
    if (const auto failure = retainedFailures_.find(sequence);
        failure != retainedFailures_.end() && revision < failure->second) {
        return false;
    }
    // With an entry the text stays and the failure is kept beside it. Without one, a non-withdrawn
    // tombstone replaces any older marker. With a tombstone bound of 0 it is evicted at once,
    // raising the mark, and true is still returned.
    if (exists) {
        retainedFailures_[sequence] = revision;
    } else {
        tombstones_[sequence] = Marker{revision, false};
        trimTombstones();
    }
    return true;
}

CaptionTimeline::Change CaptionTimeline::accept(qint64 sequence, qint64 revision, const QString& text, bool final)
{
    if (sequence < 0 || revision < 0) {
        return Change::rejected;
    }
    const auto failure = retainedFailures_.find(sequence);
    // These markers are checked before the entry. A revision equal to the failed one passes here.
    if (failure != retainedFailures_.end() && revision < failure->second) {
        return Change::rejected;
    }
    const auto tombstone = tombstones_.find(sequence);
    if (tombstone != tombstones_.end() && tombstoneRefuses(tombstone->second, revision)) {
        return Change::rejected;
    }
    const qsizetype index = lowerBound(sequence);
    const bool exists = hasEntryAt(index, sequence);
    if (exists) {
        // Read through a const reference: a refused offer must not detach entries shared with a
        // published copy.
        const Entry& existing = entries_.at(index);
        if ((finalIsImmutable_ && existing.final) || revision < existing.revision) {
            return Change::rejected;
        }
        // The same revision can only make the line final. For example, revision 5 unsettled, then
        // revision 5 final, gives metadataOnly. Any other repeat is a duplicate.
        if (revision == existing.revision) {
            if (final && !existing.final) {
                entries_[index].final = true;
                return Change::metadataOnly;
            }
            return Change::rejected;
        }
    } else if (sequence <= prunedThroughSequence_) {
        return Change::rejected;
    }

    // A withdrawal removes the entry and any failure and leaves a withdrawn tombstone, so the same
    // revision cannot bring the line back.
    if (text.isEmpty()) {
        if (failure != retainedFailures_.end()) {
            retainedFailures_.erase(failure);
        }
        Change change = Change::metadataOnly;
        if (exists) {
            // The count is lowered before `removeAt` destroys the text it is taken from.
            retainedCharacterCount_ -= GraphemeCount::of(entries_.at(index).text);
            entries_.removeAt(index);
            change = Change::removed;
        }
        tombstones_[sequence] = Marker{revision, true};
        trimTombstones();
        return change;
    }

    QString stored = text;
    qsizetype count = GraphemeCount::of(stored);
    // For example, with a bound of 100, a 130-cluster text keeps its last part behind the
    // ellipsis.
    if (count > maximumCharacters_) {
        stored = GraphemeCount::elidedToLast(text, maximumCharacters_);
        // Counted again rather than assumed: a cut right after a control character can leave a
        // combining mark that joins the ellipsis, so the result may be one cluster shorter.
        count = GraphemeCount::of(stored);
    }
    // Accepted text supersedes both markers for the line.
    if (tombstone != tombstones_.end()) {
        tombstones_.erase(tombstone);
    }
    if (failure != retainedFailures_.end()) {
        retainedFailures_.erase(failure);
    }
    Change change;
    if (exists) {
        Entry& existing = entries_[index];
        // Adding the difference keeps the sum in step. For example, 10 clusters replaced by 14
        // adds 4.
        retainedCharacterCount_ += count - GraphemeCount::of(existing.text);
        existing.revision = revision;
        existing.text = std::move(stored);
        existing.final = final;
        change = Change::replaced;
    } else {
        entries_.insert(index, Entry{sequence, revision, std::move(stored), final});
        retainedCharacterCount_ += count;
        change = Change::inserted;
    }
    // The entry just stored may be the oldest and be trimmed here.
    trimEntries();
    return change;
}

void CaptionTimeline::raisePrunedThrough(qint64 sequence)
{
    prunedThroughSequence_ = qMax(prunedThroughSequence_, sequence);
}

void CaptionTimeline::trimEntries()
{
    // Entries leave oldest first. Each takes its retained failure with it and raises the mark.
    while (!entries_.isEmpty() && (entries_.size() > maximumEntries_ || retainedCharacterCount_ > maximumCharacters_)) {
        const Entry& oldest = entries_.first();
        retainedCharacterCount_ -= GraphemeCount::of(oldest.text);
        retainedFailures_.erase(oldest.sequence);
        raisePrunedThrough(oldest.sequence);
        entries_.removeFirst();
    }
    // Tombstones exist only for lines without entries, and such lines at or below the mark are
    // refused anyway.
    tombstones_.erase(tombstones_.begin(), tombstones_.upper_bound(prunedThroughSequence_));
}

void CaptionTimeline::trimTombstones()
{
    // Raising the mark keeps an evicted tombstone's line refused without its marker.
    while (qsizetype(tombstones_.size()) > maximumTombstones_) {
        const auto oldest = tombstones_.begin();
        raisePrunedThrough(oldest->first);
        tombstones_.erase(oldest);
    }
}

} // namespace vexa
