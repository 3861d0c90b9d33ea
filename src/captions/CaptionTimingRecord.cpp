#include "captions/CaptionTimingRecord.h"

#include <QtGlobal>

#include <algorithm>

namespace vexa {

namespace {

// Language codes are a few characters long: compared here without a library call, as every
// translation message looks its code up.
bool sameCode(QStringView left, QStringView right)
{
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

const CaptionTimingRecord::Translation* CaptionTimingRecord::Line::translation(qsizetype target) const
{
    for (const Translation& candidate : translations) {
        if (candidate.target == target) {
            return &candidate;
        }
    }
    return nullptr;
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
    targets_.append(code);
    return targets_.size() - 1;
}

qint64 CaptionTimingRecord::millisecondsAt(double at) const
{
    // Rounded to the nearest millisecond; a positive value is rounded by truncating half a unit more.
    const double elapsed = (at - startedAt_) * 1000.0;
    return elapsed > 0 ? qint64(elapsed + 0.5) : 0;
}

CaptionTimingRecord::Line* CaptionTimingRecord::find(qint64 sequence, bool create)
{
    // Lines arrive in increasing order almost always: the newest line is the one asked for.
    if (!lines_.empty() && lines_.back().sequence == sequence) {
        return &lines_.back();
    }
    auto position = lines_.end();
    if (!lines_.empty() && sequence < lines_.back().sequence) {
        position = std::lower_bound(lines_.begin(), lines_.end(), sequence,
                                    [](const Line& line, qint64 value) { return line.sequence < value; });
        if (position != lines_.end() && position->sequence == sequence) {
            return &*position;
        }
    }
    if (!create || sequence <= prunedThroughSequence_ || maximumLines_ == 0) {
        return nullptr;
    }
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
    if (position != lines_.end() && position->sequence == sequence && position->text.isEmpty() &&
        position->translations.empty()) {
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
    if (line->text.isEmpty()) {
        line->appeared = now;
    }
    line->text = text;
    line->changed = now;
    line->final = final;
}

void CaptionTimingRecord::withdrawOriginal(qint64 sequence)
{
    Line* line = find(sequence, false);
    if (!line) {
        return;
    }
    line->text.clear();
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
    const qsizetype index = addTarget(target);
    const qint64 now = millisecondsAt(at);
    for (Translation& translation : line->translations) {
        if (translation.target == index) {
            translation.text = text;
            translation.arrived = now;
            return;
        }
    }
    line->translations.append(Translation{index, text, now});
}

void CaptionTimingRecord::withdrawTranslation(qint64 sequence, const QString& target)
{
    const qsizetype index = targetIndex(target);
    Line* line = index < 0 ? nullptr : find(sequence, false);
    if (!line) {
        return;
    }
    line->translations.removeIf([&](const Translation& translation) { return translation.target == index; });
    forgetIfEmpty(sequence);
}

} // namespace vexa
