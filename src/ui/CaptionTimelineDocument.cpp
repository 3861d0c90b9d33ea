#include "ui/CaptionTimelineDocument.h"

#include "captions/GraphemeCount.h"
#include "ui/CaptionTextAnchorOffset.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>

namespace vexa {
namespace {

bool endsSentence(const QString& text)
{
    static const QString sentenceEnds = QStringLiteral(".!?。！？");
    return !text.isEmpty() && sentenceEnds.contains(text.back());
}

// The first segment whose sequence is not less than `sequence`; segments are in entry order, and
// entries in increasing sequence.
const CaptionTimelineDocument::Segment* firstFrom(const std::vector<CaptionTimelineDocument::Segment>& segments,
                                                  qint64 sequence)
{
    const auto found =
        std::lower_bound(segments.begin(), segments.end(), sequence,
                         [](const CaptionTimelineDocument::Segment& s, qint64 value) { return s.sequence < value; });
    return found == segments.end() ? nullptr : &*found;
}

// The separator `earlier` put between the entries `before` (with text `beforeText`) and `sequence`,
// if it showed them side by side with that text.
std::optional<QChar> keptSeparator(const CaptionTimelineDocument& earlier, qint64 before, const QString& beforeText,
                                   qint64 sequence)
{
    using Segment = CaptionTimelineDocument::Segment;
    const Segment* found = firstFrom(earlier.segments, sequence);
    if (!found || found == earlier.segments.data() || found->sequence != sequence) {
        return std::nullopt;
    }
    const Segment& neighbour = *std::prev(found);
    if (neighbour.sequence != before || QStringView(earlier.text).mid(neighbour.location, neighbour.length) != beforeText) {
        return std::nullopt;
    }
    return earlier.text.at(found->location - 1);
}

} // namespace

CaptionTimelineDocument CaptionTimelineDocument::build(const QList<CaptionTimeline::Entry>& entries,
                                                       const QString& placeholder,
                                                       const CaptionTimelineDocument* previous)
{
    CaptionTimelineDocument document;
    document.segments.reserve(entries.size());
    document.appendEntries(entries, 0, previous);
    if (document.text.isEmpty()) {
        document.text = placeholder;
    }
    return document;
}

CaptionTimelineDocument::Edit CaptionTimelineDocument::update(const QList<CaptionTimeline::Entry>& shown,
                                                              const QList<CaptionTimeline::Entry>& entries,
                                                              const QString& placeholder)
{
    // Segment i belongs to shown[i] when every shown line has text, as the timeline's lines always
    // have. `first` is the segment of the line that comes first now, `kept` the number of lines
    // from there on that are still the same and side by side.
    qsizetype first = 0;
    qsizetype kept = 0;
    const bool mapped = !entries.isEmpty() && segments.size() == std::size_t(shown.size());
    if (mapped) {
        first = std::lower_bound(shown.begin(), shown.end(), entries.front().sequence,
                                 [](const CaptionTimeline::Entry& e, qint64 value) { return e.sequence < value; }) -
                shown.begin();
        while (kept < entries.size() && first + kept < shown.size() &&
               entries[kept].sequence == shown[first + kept].sequence && entries[kept].text == shown[first + kept].text) {
            ++kept;
        }
    }
    if (!mapped || first == shown.size() || shown[first].sequence != entries.front().sequence) {
        CaptionTimelineDocument next = build(entries, placeholder, this);
        const Edit edit{0, replacement(text, next.text)};
        *this = std::move(next);
        return edit;
    }

    // This document from the last kept line on (or from the first line, if none is kept): the lines
    // after it may keep their separators.
    const qsizetype restFrom = first + std::max<qsizetype>(kept - 1, 0);
    const qsizetype restStart = segments[std::size_t(restFrom)].location;
    CaptionTimelineDocument rest;
    rest.text = text.mid(restStart);
    rest.segments.assign(segments.begin() + restFrom, segments.end());
    for (Segment& segment : rest.segments) {
        segment.location -= restStart;
    }

    const qsizetype dropped = segments[std::size_t(first)].location;
    const qsizetype keptEnd = kept > 0 ? segments[std::size_t(first + kept - 1)].end() : dropped;
    text.truncate(keptEnd);
    text.remove(0, dropped);
    segments.erase(segments.begin() + first + kept, segments.end());
    segments.erase(segments.begin(), segments.begin() + first);
    for (Segment& segment : segments) {
        segment.location -= dropped;
    }
    appendEntries(entries, kept, &rest);
    if (text.isEmpty()) {
        text = placeholder;
    }

    Edit edit{dropped, replacement(QStringView(rest.text).mid(keptEnd - restStart),
                                   QStringView(text).mid(keptEnd - dropped))};
    if (edit.change) {
        edit.change->location += keptEnd - dropped;
    }
    return edit;
}

void CaptionTimelineDocument::appendEntries(const QList<CaptionTimeline::Entry>& entries, qsizetype from,
                                            const CaptionTimelineDocument* previous)
{
    // Characters of the entries since the last line break, counted only as far as a separator
    // decided by the rule needs them: counting every entry of a full pane on each update is a
    // large part of its cost, and kept separators need no count. `counted` is the index of the
    // first entry not counted yet; it starts at the entry that opens the last paragraph.
    qsizetype sinceBreak = 0;
    qsizetype counted = 0;
    for (qsizetype opening = qsizetype(segments.size()) - 1; from > 0 && opening > 0; --opening) {
        if (text.at(segments[std::size_t(opening)].location - 1) == u'\n') {
            counted = opening;
            break;
        }
    }
    const CaptionTimeline::Entry* before = from > 0 ? &entries[from - 1] : nullptr;
    for (qsizetype index = from; index < entries.size(); ++index) {
        const CaptionTimeline::Entry& entry = entries[index];
        if (entry.text.isEmpty()) {
            continue;
        }
        if (!text.isEmpty()) {
            const std::optional<QChar> kept =
                previous ? keptSeparator(*previous, before->sequence, before->text, entry.sequence) : std::nullopt;
            if (!kept) {
                for (; counted < index; ++counted) {
                    sinceBreak += GraphemeCount::of(entries[counted].text);
                }
            }
            const bool lineBreak =
                kept ? *kept == u'\n'
                     : sinceBreak > paragraphBreakCharacters ||
                           (sinceBreak >= sentenceBreakCharacters && endsSentence(before->text));
            if (lineBreak) {
                text.append(u'\n');
                sinceBreak = 0;
                counted = index;
            } else {
                text.append(u' ');
            }
        }
        segments.push_back(Segment{entry.sequence, text.size(), entry.text.size()});
        text.append(entry.text);
        before = &entry;
    }
}

std::optional<CaptionTimelineDocument::Replacement> CaptionTimelineDocument::replacement(QStringView from,
                                                                                         QStringView to)
{
    auto [p, s] = CaptionTextAnchorOffset::commonAffixes(from, to);
    if (p == from.size() && p == to.size()) {
        return std::nullopt;
    }
    if (p > 0 && p < to.size() && to[p].isLowSurrogate()) {
        --p;
    }
    if (s > 0 && s < to.size() - p && to[to.size() - s].isLowSurrogate()) {
        --s;
    }
    return Replacement{p, from.size() - p - s, to.size() - p - s};
}

const CaptionTimelineDocument::Segment* CaptionTimelineDocument::segment(qint64 sequence) const
{
    const Segment* found = firstFrom(segments, sequence);
    return found && found->sequence == sequence ? found : nullptr;
}

const CaptionTimelineDocument::Segment* CaptionTimelineDocument::firstAfter(qint64 sequence) const
{
    return sequence == std::numeric_limits<qint64>::max() ? nullptr : firstFrom(segments, sequence + 1);
}

const CaptionTimelineDocument::Segment* CaptionTimelineDocument::segmentAt(qsizetype index) const
{
    if (segments.empty()) {
        return nullptr;
    }
    // Segments are in text order, so their ends increase.
    const auto found = std::lower_bound(segments.begin(), segments.end(), index,
                                        [](const Segment& s, qsizetype i) { return s.end() < i; });
    return found == segments.end() ? &segments.back() : &*found;
}

} // namespace vexa
