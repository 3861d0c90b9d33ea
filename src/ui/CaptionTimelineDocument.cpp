#include "ui/CaptionTimelineDocument.h"

#include "captions/GraphemeCount.h"
#include "ui/CaptionTextAnchorOffset.h"

#include <algorithm>

namespace vexa {
namespace {

bool endsSentence(const QString& text)
{
    static const QString sentenceEnds = QStringLiteral(".!?。！？");
    return !text.isEmpty() && sentenceEnds.contains(text.back());
}

} // namespace

CaptionTimelineDocument CaptionTimelineDocument::build(const QList<CaptionTimeline::Entry>& entries,
                                                       const QString& placeholder)
{
    CaptionTimelineDocument document;
    document.segments.reserve(entries.size());
    qsizetype sinceBreak = 0;
    const QString* previous = nullptr;
    for (const CaptionTimeline::Entry& entry : entries) {
        if (entry.text.isEmpty()) {
            continue;
        }
        if (!document.text.isEmpty()) {
            const bool lineBreak = sinceBreak > paragraphBreakCharacters ||
                                   (sinceBreak >= sentenceBreakCharacters && previous && endsSentence(*previous));
            if (lineBreak) {
                document.text.append(u'\n');
                sinceBreak = 0;
            } else {
                document.text.append(u' ');
            }
        }
        document.segments.push_back(Segment{entry.sequence, document.text.size(), entry.text.size()});
        document.text.append(entry.text);
        sinceBreak += GraphemeCount::of(entry.text);
        previous = &entry.text;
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
