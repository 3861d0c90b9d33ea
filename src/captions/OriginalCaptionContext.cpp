/*
 * Keeps a bounded, forward-only window of transcript segments. accept updates the segment with the
 * same sequence or appends a new one, setText stores the trimmed text with its cluster count, and
 * trimToBounds then drops or front-cuts the oldest segments until both bounds hold. Dropped or
 * withdrawn sequences raise prunedThroughSequence_, which together with newestSequence_ refuses
 * any late or repeated line.
 */
#include "captions/OriginalCaptionContext.h"

#include "captions/GraphemeCount.h"

#include <QStringList>
#include <QtGlobal>

namespace vexa {

// Negative bounds become 0; with 0 segments each appended line is dropped again at once.
OriginalCaptionContext::OriginalCaptionContext(qsizetype maximumSegments, qsizetype maximumCharacters)
    : maximumSegments_(qMax<qsizetype>(maximumSegments, 0)), maximumCharacters_(qMax<qsizetype>(maximumCharacters, 0))
{
}

// Also sets both sequence marks back to -1, so old sequence numbers are accepted again.
void OriginalCaptionContext::reset()
{
    *this = OriginalCaptionContext(maximumSegments_, maximumCharacters_);
}

void OriginalCaptionContext::setText(Segment& segment, const QString& trimmed) const
{
    segment.text = trimmed;
    segment.characters = GraphemeCount::of(trimmed);
    // With a bound of 10, a 15-cluster line becomes "…" followed by its last 9 clusters.
    if (segment.characters > maximumCharacters_) {
        segment.text = GraphemeCount::elidedToLast(trimmed, maximumCharacters_);
        segment.characters = GraphemeCount::of(segment.text);
    }
}

bool OriginalCaptionContext::accept(qint64 sequence, const QString& text, bool final)
{
    if (sequence < 0) {
        return false;
    }
    for (qsizetype i = 0; i < segments_.size(); ++i) {
        if (segments_.at(i).sequence != sequence) {
            continue;
        }
        if (segments_.at(i).final) {
            return false;
        }
        // A withdrawn sequence counts as pruned, so it can never be appended again.
        if (text.isEmpty()) {
            segments_.removeAt(i);
            prunedThroughSequence_ = qMax(prunedThroughSequence_, sequence);
            trimToBounds();
            return true;
        }
        // QString::trimmed strips the Unicode separators, tab to carriage return and U+0085.
        const QString trimmed = text.trimmed();
        // Whitespace-only text withdraws nothing; it is refused and the old text stays.
        if (trimmed.isEmpty()) {
            return false;
        }
        Segment& segment = segments_[i];
        setText(segment, trimmed);
        segment.final = final;
        trimToBounds();
        return true;
    }

    // An unknown sequence must exceed both marks; a late line or one already dropped is refused.
    if (sequence <= prunedThroughSequence_ || sequence <= newestSequence_) {
        return false;
    }
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    newestSequence_ = sequence;
    Segment segment{sequence, QString(), final, 0};
    setText(segment, trimmed);
    segments_.append(segment);
    trimToBounds();
    return true;
}

void OriginalCaptionContext::dropFirstSegment()
{
    prunedThroughSequence_ = qMax(prunedThroughSequence_, segments_.first().sequence);
    segments_.removeFirst();
}

void OriginalCaptionContext::trimToBounds()
{
    while (segments_.size() > maximumSegments_) {
        dropFirstSegment();
    }
    while (!segments_.isEmpty() && retainedCharacterCount() > maximumCharacters_) {
        const qsizetype excess = retainedCharacterCount() - maximumCharacters_;
        const qsizetype allowed = segments_.first().characters - excess;
        // Cutting the first segment below 2 clusters would leave "…" alone, so when segments
        // follow it the whole segment goes. Example: bound 20, segments of 10 and 12 clusters give
        // a total of 23 with the space, so allowed is 7; the first becomes "…" followed by its
        // last 6 clusters, and the total is 20.
        if (segments_.size() > 1 && allowed < 2) {
            dropFirstSegment();
            continue;
        }
        Segment& first = segments_.first();
        const QString cut = GraphemeCount::elidedToLast(first.text, allowed);
        const qsizetype cutCharacters = GraphemeCount::of(cut);
        // "…" alone is as short as a segment gets; with a bound below one character a lone
        // segment cannot shrink further, and cutting again would never end.
        if (cutCharacters >= first.characters) {
            break;
        }
        first.text = cut;
        first.characters = cutCharacters;
    }
}

qsizetype OriginalCaptionContext::retainedCharacterCount() const
{
    qsizetype total = qMax<qsizetype>(segments_.size() - 1, 0);
    for (const Segment& segment : segments_) {
        total += segment.characters;
    }
    return total;
}

OriginalCaptionContext::Snapshot OriginalCaptionContext::snapshot() const
{
    Snapshot result;
    if (segments_.isEmpty()) {
        return result;
    }
    QStringList texts;
    texts.reserve(segments_.size());
    for (const Segment& segment : segments_) {
        texts.append(segment.text);
    }
    result.current = texts.last();
    result.combined = texts.join(QLatin1Char(' '));
    // With one segment, context is empty and combined equals current.
    texts.removeLast();
    result.context = texts.join(QLatin1Char(' '));
    result.currentSequence = segments_.last().sequence;
    result.currentIsFinal = segments_.last().final;
    return result;
}

} // namespace vexa
