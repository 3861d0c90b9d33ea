/*
 * Highlights the document's newest caption segment and returns the previously newest one to the
 * text colour. It merges a foreground format over just those ranges.
 */
#include "ui/CaptionLatestTextStyle.h"

#include "ui/kit/DesktopTheme.h"

#include <QTextCursor>
#include <QTextDocument>

namespace vexa {
namespace {

void colour(QTextDocument& document, qsizetype location, qsizetype length, const QColor& color)
{
    // Empty or negative ranges change nothing.
    if (length <= 0) {
        return;
    }
    QTextCursor cursor(&document);
    cursor.setPosition(static_cast<int>(location));
    cursor.setPosition(static_cast<int>(location + length), QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setForeground(color);
    cursor.mergeCharFormat(format);
}

} // namespace

void CaptionLatestTextStyle::apply(QTextDocument& document, const CaptionTimelineDocument& current,
                                   std::optional<qint64> previousLastSequence)
{
    if (current.segments.empty()) {
        // With no segments, the whole text is reset to the text colour.
        colour(document, 0, current.text.size(), DesktopTheme::text());
        return;
    }
    const CaptionTimelineDocument::Segment& last = current.segments.back();
    // Example: if the previous last segment was 7 and now 8 is last, segment 7 returns to the text
    // colour if it still exists, then 8 is highlighted. If 7 is still last, only it is recoloured.
    if (previousLastSequence && *previousLastSequence != last.sequence) {
        if (const CaptionTimelineDocument::Segment* previous = current.segment(*previousLastSequence)) {
            colour(document, previous->location, previous->length, DesktopTheme::text());
        }
    }
    colour(document, last.location, last.length, DesktopTheme::highlight());
}

} // namespace vexa
