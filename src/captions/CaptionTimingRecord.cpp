/*
 * Records, per caption line number, when the original text appeared and last changed and when each
 * translation arrived, for a bounded number of lines. Each `Line` holds its texts in one byte
 * block of header-plus-UTF-8 records. `store` rebuilds that block whole, and `unpack` reads it
 * back. Target language codes are interned in `targets_`, and the index is the record's slot.
 * `find` keeps lines sorted, evicts the oldest beyond `maximumLines_` and refuses numbers at or
 * below the pruned mark. Withdrawals drop lines left empty.
 */
#include "captions/CaptionTimingRecord.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <limits>

namespace vexa {

namespace {

// Language codes are a few characters long: compared here without a library call, as every
// translation message looks its code up.
bool sameCode(QStringView left, QStringView right)
{
    // Codes are compared by exact, case-sensitive UTF-16 units.
    if (left.size() != right.size()) {
        return false;
    }
    for (qsizetype i = 0; i < left.size(); ++i) {
        if (left[i] != right[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace {

// What precedes each text in a line's block; copied in and out, so the block needs no alignment.
struct PackedEntry {
    // Milliseconds from the record's start for a translation. `recordOriginal` stores 0.
    qint64 time = 0;
    // A target index from `addTarget`, or `originalSlot`.
    qint32 slot = 0;
    // The number of UTF-8 bytes that follow the header.
    quint32 length = 0;
};

struct Entry {
    PackedEntry header;
    const char* bytes = nullptr;
};

QVarLengthArray<Entry, 5> unpack(const char* packed, quint32 size)
{
    QVarLengthArray<Entry, 5> entries;
    // Records lie back to back, and `store` makes `size` end exactly on a record boundary. Five
    // inline entries fit an original and four translations without a heap allocation.
    for (quint32 at = 0; at < size;) {
        Entry entry;
        std::memcpy(&entry.header, packed + at, sizeof entry.header);
        entry.bytes = packed + at + sizeof entry.header;
        entries.append(entry);
        at += quint32(sizeof entry.header) + entry.header.length;
    }
    return entries;
}

QString decode(const Entry& entry)
{
    return QString::fromUtf8(entry.bytes, qsizetype(entry.header.length));
}

} // namespace

QString CaptionTimingRecord::Line::text() const
{
    for (const Entry& entry : unpack(packed_.get(), size_)) {
        if (entry.header.slot == originalSlot) {
            return decode(entry);
        }
    }
    return {};
}

bool CaptionTimingRecord::Line::hasText() const
{
    // The original, when there is one, is always the first entry.
    PackedEntry first;
    // An empty block means the line holds no text at all.
    if (size_ == 0) {
        return false;
    }
    std::memcpy(&first, packed_.get(), sizeof first);
    // This relies on `store` placing the original first.
    return first.slot == originalSlot;
}

CaptionTimingRecord::Translations CaptionTimingRecord::Line::translations() const
{
    Translations result;
    for (const Entry& entry : unpack(packed_.get(), size_)) {
        if (entry.header.slot != originalSlot) {
            result.append(Translation{entry.header.slot, decode(entry), entry.header.time});
        }
    }
    return result;
}

QVarLengthArray<qsizetype, 4> CaptionTimingRecord::Line::translationTargets() const
{
    QVarLengthArray<qsizetype, 4> result;
    for (const Entry& entry : unpack(packed_.get(), size_)) {
        if (entry.header.slot != originalSlot) {
            result.append(entry.header.slot);
        }
    }
    return result;
}

std::optional<CaptionTimingRecord::Translation> CaptionTimingRecord::Line::translation(qsizetype target) const
{
    for (const Entry& entry : unpack(packed_.get(), size_)) {
        // The `originalSlot` test keeps a target equal to that value from returning the original.
        if (entry.header.slot != originalSlot && entry.header.slot == target) {
            return Translation{target, decode(entry), entry.header.time};
        }
    }
    return std::nullopt;
}

void CaptionTimingRecord::Line::store(qint32 slot, const QString* text, qint64 time)
{
    // A null `text` removes the slot instead of writing it.
    const QByteArray utf8 = text ? text->toUtf8() : QByteArray();
    const QVarLengthArray<Entry, 5> entries = unpack(packed_.get(), size_);
    bool found = false;
    quint64 size = 0;
    // This sums the records that are kept. For example, keeping a 12-byte translation and adding a
    // 20-byte original gives two headers plus 32 bytes.
    for (const Entry& entry : entries) {
        if (entry.header.slot == slot) {
            found = true;
        } else {
            size += sizeof(PackedEntry) + entry.header.length;
        }
    }
    // Removing a slot that is absent changes nothing.
    if (!found && !text) {
        return;
    }
    if (text) {
        size += sizeof(PackedEntry) + quint64(utf8.size());
    }
    if (size > std::numeric_limits<quint32>::max()) {
        // Not a caption: several gigabytes of text in one line. The line keeps what it had.
        return;
    }

    // Removing the last record gives a null block and a size of 0, which every reader treats as
    // empty.
    auto block = size ? std::make_unique_for_overwrite<char[]>(size) : nullptr;
    char* out = block.get();
    const auto put = [&](const PackedEntry& header, const char* bytes) {
        std::memcpy(out, &header, sizeof header);
        out += sizeof header;
        std::memcpy(out, bytes, header.length);
        out += header.length;
    };
    const PackedEntry replacement{time, slot, quint32(utf8.size())};
    // The original goes first, a new translation after the others, a changed one where it was.
    if (text && !found && slot == originalSlot) {
        put(replacement, utf8.constData());
    }
    for (const Entry& entry : entries) {
        if (entry.header.slot != slot) {
            put(entry.header, entry.bytes);
        } else if (text) {
            put(replacement, utf8.constData());
        }
    }
    if (text && !found && slot != originalSlot) {
        put(replacement, utf8.constData());
    }
    packed_ = std::move(block);
    // The size fits, having been checked against quint32 above.
    size_ = quint32(size);
}

CaptionTimingRecord::CaptionTimingRecord(qsizetype maximumLines, double startedAt)
    : maximumLines_(qMax<qsizetype>(maximumLines, 0)), startedAt_(startedAt)
{
}

void CaptionTimingRecord::reset(double startedAt)
{
    *this = CaptionTimingRecord(maximumLines_, startedAt);
}

qsizetype CaptionTimingRecord::targetIndex(QStringView code) const
{
    for (qsizetype i = 0; i < targets_.size(); ++i) {
        if (sameCode(targets_[i], code)) {
            return i;
        }
    }
    return -1;
}

qsizetype CaptionTimingRecord::addTarget(const QString& code)
{
    const qsizetype known = targetIndex(code);
    if (known >= 0) {
        return known;
    }
    // Codes are never removed, so the slots stored in lines keep naming the same code.
    targets_.append(code);
    return targets_.size() - 1;
}

qint64 CaptionTimingRecord::millisecondsAt(double at) const
{
    // Rounded to the nearest millisecond; a positive value is rounded by truncating half a unit more.
    const double elapsed = (at - startedAt_) * 1000.0;
    // For example, started at 10.0 and at 12.3456, elapsed is 2345.6 and gives 2346. A time before
    // the start gives 0.
    return elapsed > 0 ? qint64(elapsed + 0.5) : 0;
}

CaptionTimingRecord::Line* CaptionTimingRecord::find(qint64 sequence, bool create)
{
    // Lines arrive in increasing order almost always: the newest line is the one asked for.
    if (!lines_.empty() && lines_.back().sequence == sequence) {
        return &lines_.back();
    }
    auto position = lines_.end();
    // Only lines older than the newest need a search. A newer number keeps `position` at the end
    // and is appended.
    if (!lines_.empty() && sequence < lines_.back().sequence) {
        position = std::lower_bound(lines_.begin(), lines_.end(), sequence,
                                    [](const Line& line, qint64 value) { return line.sequence < value; });
        if (position != lines_.end() && position->sequence == sequence) {
            return &*position;
        }
    }
    // A lookup without `create` stops here. Creation is refused at or below the mark or with no
    // room at all.
    if (!create || sequence <= prunedThroughSequence_ || maximumLines_ == 0) {
        return nullptr;
    }
    // The index is taken before inserting, because the insertion may invalidate `position`.
    qsizetype index = position - lines_.begin();
    if (position == lines_.end()) {
        lines_.emplace_back();
    } else {
        lines_.emplace(position);
    }
    lines_[index].sequence = sequence;
    if (qsizetype(lines_.size()) > maximumLines_) {
        prunedThroughSequence_ = std::max(prunedThroughSequence_, lines_.front().sequence);
        lines_.pop_front();
        if (index == 0) {
            // Older than every kept line while the record is full: forgotten at once.
            return nullptr;
        }
        --index;
    }
    return &lines_[index];
}

void CaptionTimingRecord::forgetIfEmpty(qint64 sequence)
{
    const auto position = std::lower_bound(lines_.begin(), lines_.end(), sequence,
                                           [](const Line& line, qint64 value) { return line.sequence < value; });
    // Only an empty line is removed, and the mark is not raised, so that number can be recorded
    // again.
    if (position != lines_.end() && position->sequence == sequence && position->isEmpty()) {
        lines_.erase(position);
    }
}

void CaptionTimingRecord::recordOriginal(qint64 sequence, const QString& text, bool final, double at)
{
    if (text.isEmpty()) {
        withdrawOriginal(sequence);
        return;
    }
    Line* line = find(sequence, true);
    if (!line) {
        return;
    }
    const qint64 now = millisecondsAt(at);
    // `appeared` is set when the original first arrives, and again after a withdrawal left none.
    if (!line->hasText()) {
        line->appeared = now;
    }
    // The original's times live in `appeared` and `changed`, so its record time is 0.
    line->store(Line::originalSlot, &text, 0);
    line->changed = now;
    line->final = final;
}

void CaptionTimingRecord::withdrawOriginal(qint64 sequence)
{
    Line* line = find(sequence, false);
    if (!line) {
        return;
    }
    line->store(Line::originalSlot, nullptr, 0);
    // A withdrawn original is no longer final.
    line->final = false;
    forgetIfEmpty(sequence);
}

void CaptionTimingRecord::recordTranslation(qint64 sequence, const QString& target, const QString& text, double at)
{
    if (text.isEmpty()) {
        withdrawTranslation(sequence, target);
        return;
    }
    Line* line = find(sequence, true);
    if (!line) {
        return;
    }
    // An unseen code is added to `targets_`. The record time is milliseconds from the start.
    line->store(qint32(addTarget(target)), &text, millisecondsAt(at));
}

void CaptionTimingRecord::withdrawTranslation(qint64 sequence, const QString& target)
{
    const qsizetype index = targetIndex(target);
    // An unknown code has nothing stored, so there is no lookup. A `find` without `create` never
    // adds a line.
    Line* line = index < 0 ? nullptr : find(sequence, false);
    if (!line) {
        return;
    }
    line->store(qint32(index), nullptr, 0);
    forgetIfEmpty(sequence);
}

} // namespace vexa
