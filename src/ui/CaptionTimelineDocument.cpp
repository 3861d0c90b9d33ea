#include "ui/CaptionTimelineDocument.h"

#include "captions/GraphemeCount.h"
#include "ui/CaptionTextAnchorOffset.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace vexa {
namespace {

bool endsSentence(const QString& text)
{
    static const QString sentenceEnds = QStringLiteral(".!?。！？");
    return !text.isEmpty() && sentenceEnds.contains(text.back());
}

// The separator `earlier` put between the entries `before` (with text `beforeText`) and `sequence`,
// if it showed them side by side with that text.
std::optional<QChar> keptSeparator(const CaptionTimelineDocument& earlier, qint64 before, const QString& beforeText,
                                   qint64 sequence)
{
    using Segment = CaptionTimelineDocument::Segment;
    const auto found = std::lower_bound(earlier.segments.begin(), earlier.segments.end(), sequence,
                                        [](const Segment& s, qint64 value) { return s.sequence < value; });
    if (found == earlier.segments.begin() || found == earlier.segments.end() || found->sequence != sequence) {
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
    // Characters of the entries since the last line break, counted only as far as a separator
    // decided by the rule needs them: counting every entry of a full pane on each update is a
    // large part of its cost, and kept separators need no count.
    qsizetype sinceBreak = 0;
    qsizetype counted = 0;
    const CaptionTimeline::Entry* before = nullptr;
    for (qsizetype index = 0; index < entries.size(); ++index) {
        const CaptionTimeline::Entry& entry = entries[index];
        if (entry.text.isEmpty()) {
            continue;
        }
        if (!document.text.isEmpty()) {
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
                document.text.append(u'\n');
                sinceBreak = 0;
                counted = index;
            } else {
                document.text.append(u' ');
            }
        }
        document.segments.push_back(Segment{entry.sequence, document.text.size(), entry.text.size()});
        document.text.append(entry.text);
        before = &entry;
    }
    if (document.text.isEmpty()) {
        document.text = placeholder;
    }
    return document;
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
    const auto found =
        std::find_if(segments.begin(), segments.end(), [sequence](const Segment& s) { return s.sequence == sequence; });
    return found == segments.end() ? nullptr : &*found;
}

const CaptionTimelineDocument::Segment* CaptionTimelineDocument::firstAfter(qint64 sequence) const
{
    const auto found =
        std::find_if(segments.begin(), segments.end(), [sequence](const Segment& s) { return s.sequence > sequence; });
    return found == segments.end() ? nullptr : &*found;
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
