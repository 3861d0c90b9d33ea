/*
 * Shows one caption timeline in a read-only text edit and keeps the reader's place as lines
 * arrive. updateTimeline turns the entries into a CaptionTimelineDocument and hands the resulting
 * edit to applyEdit. It then either scrolls to the bottom while following, or restores an Anchor:
 * a line's sequence, an offset in that line's captured text, and the character's height in the
 * view. Selections are kept as two anchors. While applying_ is set, scroll and selection signals
 * caused by code are not read as the user's.
 */
#include "ui/CaptionTimelineTextView.h"

#include "ui/CaptionLatestTextStyle.h"
#include "ui/CaptionTextAnchorOffset.h"
#include "ui/kit/DesktopTheme.h"
#include "ui/kit/OverlayScrollBarStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vexa {

CaptionTimelineTextView::CaptionTimelineTextView(QWidget* parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setStyle(OverlayScrollBarStyle::shared());
    verticalScrollBar()->setStyle(OverlayScrollBarStyle::shared());
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QPalette colours = palette();
    // A transparent base, with no auto-filled background on the viewport either, lets whatever is
    // behind the pane show through the text.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, DesktopTheme::text());
    colours.setColor(QPalette::Highlight, DesktopTheme::selected());
    colours.setColor(QPalette::HighlightedText, DesktopTheme::highlight());
    setPalette(colours);
    QTextDocument* text = document();
    text->setUndoRedoEnabled(false);
    text->setDocumentMargin(textInset);

    // Every scroll, by the user or by code, reaches boundsChanged, which ignores it while
    // applying_ is set.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { boundsChanged(); });
    connect(this, &QTextEdit::selectionChanged, this, [this] { selectionChangedByUser(); });
}

void CaptionTimelineTextView::updateTimeline(const QList<Entry>& entries, const QUuid& epoch, double fontSize,
                                             bool rightToLeft, const QUuid& jumpRequest, const QString& placeholder,
                                             quint64 version)
{
    const bool epochSame = epoch_ == epoch;
    const bool jumpSame = lastJump_ == jumpRequest;
    const bool layoutChanged = fontSize != fontSize_ || rightToLeft != rightToLeft_;
    // Nothing changed. A nonzero version stands for the entries; with version 0 the lists
    // themselves are compared.
    if (epochSame && jumpSame && !layoutChanged && placeholder == placeholder_ &&
        (version != 0 ? version == lastVersion_ : entries == lastEntries_)) {
        lastVersion_ = version;
        // This call changed no text, so no replacement is left from the one before.
        lastReplacement_.reset();
        return;
    }

    std::optional<Anchor> viewportAnchor;
    std::optional<Selection> selection;
    // A new epoch starts at the bottom, following, with no place to return to.
    if (!epochSame) {
        setFollowing(true);
        readingAnchor_.reset();
    } else {
        // The place on screen matters only when not following, since following ends at the bottom
        // anyway; a selection is kept either way.
        if (!following_) {
            viewportAnchor = captureViewportAnchor();
        }
        selection = captureSelection();
    }

    std::optional<qint64> previousLastSequence;
    if (!document_.segments.empty()) {
        previousLastSequence = document_.segments.back().sequence;
    }
    // Within an epoch the document follows the lines as they change; a new epoch starts afresh.
    Document::Edit edit;
    if (epochSame) {
        // update needs the entries the document was last built from; keepEntries below keeps
        // lastEntries_ equal to them.
        edit = document_.update(lastEntries_, entries, placeholder);
    } else {
        // Built with no previous document, so no separator is carried over; the edit replaces the
        // smallest differing middle of the old text.
        Document next = Document::build(entries, placeholder);
        edit.change = Document::replacement(document_.text, next.text);
        document_ = std::move(next);
    }
    epoch_ = epoch;
    lastJump_ = jumpRequest;
    keepEntries(entries);
    lastVersion_ = version;
    fontSize_ = fontSize;
    rightToLeft_ = rightToLeft;
    placeholder_ = placeholder;

    // Until this is cleared, boundsChanged, selectionChangedByUser and viewportResized ignore what
    // the edit, caret and scroll changes cause.
    applying_ = true;
    const double originBefore = visibleTop();
    // A new epoch, font size or direction changes every character's format, so the whole text is
    // formatted again.
    applyEdit(edit, !epochSame || layoutChanged, previousLastSequence);

    // A new jump request or a new epoch puts the caret at the end and follows instead.
    if (epochSame && jumpSame) {
        if (selection) {
            restoreSelection(*selection);
        }
    } else {
        placeCaret(document_.text.size());
        setFollowing(true);
    }

    // Following wins; then the place captured before the edit; then the anchor from the last user
    // action; else the old scroll value.
    if (following_) {
        scrollToBottom();
    } else if (viewportAnchor) {
        restoreAnchor(*viewportAnchor);
    } else if (readingAnchor_) {
        restoreAnchor(*readingAnchor_);
    } else {
        // Nothing to hold on to: the view stays where it was, as it would without the edit.
        scrollTo(originBefore);
    }

    lastOriginY_ = visibleTop();
    lastViewportSize_ = viewport()->size();
    applying_ = false;
}

void CaptionTimelineTextView::keepEntries(const QList<Entry>& entries)
{
    if (entries.isEmpty()) {
        lastEntries_.clear();
        return;
    }
    // Lines dropped at the front, then the lines still the same, then the rest (mostly the open line
    // alone) copied anew. Removing at the front of a list that is not shared moves no line.
    qsizetype dropped = 0;
    while (dropped < lastEntries_.size() && lastEntries_.at(dropped).sequence < entries.front().sequence) {
        ++dropped;
    }
    lastEntries_.remove(0, dropped);
    qsizetype same = 0;
    const qsizetype common = std::min(lastEntries_.size(), entries.size());
    while (same < common && lastEntries_.at(same) == entries.at(same)) {
        ++same;
    }
    lastEntries_.resize(same);
    for (qsizetype index = same; index < entries.size(); ++index) {
        lastEntries_.append(entries.at(index));
    }
}

// Applies the document's edit in order: the front drop, then the replacement with its formats and
// the latest-line style in one edit block, then text options, font and a full layout.
void CaptionTimelineTextView::applyEdit(const Document::Edit& edit, bool wholeText,
                                        std::optional<qint64> previousLastSequence)
{
    QTextDocument* text = document();
    const QTextCharFormat characters = characterFormat();
    const QTextBlockFormat blocks = blockFormat();
    QTextCursor cursor(text);
    // Lines dropped at the top are removed in an edit of their own: the document lays out again the
    // whole range an edit block touched, so one block from the top to the changed end would lay out
    // every line of a full pane again.
    if (edit.dropped > 0) {
        cursor.setPosition(0);
        // `dropped` counts units of the old text; the replacement's location counts in what is
        // left after the drop.
        cursor.setPosition(static_cast<int>(edit.dropped), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    // The last paragraph holds the newest line: it is revised and painted again several times a
    // second, and keeps its shaped glyphs from one layout to the next paint. Every other paragraph
    // gives them up after layout and paint, as usual, so that a full pane does not hold glyphs for
    // all its lines; the last one gives them up in the edit that makes it an older paragraph, which
    // lays it out again (the newest line in it changes colour).
    const QTextBlock last = text->lastBlock();
    // The last block keeps its cache only when the edit stays inside it and adds no line break, so
    // it is still the newest line's paragraph.
    last.layout()->setCacheEnabled(
        !edit.change || (edit.change->location >= last.position() &&
                         !QStringView(document_.text).mid(edit.change->location, edit.change->inserted).contains(u'\n')));
    cursor.beginEditBlock();
    lastReplacement_ = edit.change;
    if (lastReplacement_) {
        const Document::Replacement& change = *lastReplacement_;
        cursor.setPosition(static_cast<int>(change.location));
        cursor.setPosition(static_cast<int>(change.location + change.removed), QTextCursor::KeepAnchor);
        // A "\n" in the inserted text becomes a paragraph break, which the document counts as one
        // unit, so offsets stay those of the plain text.
        cursor.insertText(QStringView(document_.text).mid(change.location, change.inserted).toString(), characters);
    }
    // Otherwise only the inserted text gets the formats, including any paragraphs that a "\n" in
    // it opened.
    if (wholeText) {
        cursor.select(QTextCursor::Document);
        cursor.setCharFormat(characters);
        cursor.setBlockFormat(blocks);
    } else if (lastReplacement_ && lastReplacement_->inserted > 0) {
        cursor.setPosition(static_cast<int>(lastReplacement_->location));
        cursor.setPosition(static_cast<int>(lastReplacement_->location + lastReplacement_->inserted),
                           QTextCursor::KeepAnchor);
        cursor.setCharFormat(characters);
        cursor.setBlockFormat(blocks);
    }
    // Called inside the edit block, so its changes are laid out together with the edit.
    CaptionLatestTextStyle::apply(*text, document_, previousLastSequence);
    cursor.endEditBlock();
    // A drop with no other change is still reported, as a removal of `dropped` units at the start.
    if (!lastReplacement_ && edit.dropped > 0) {
        lastReplacement_ = Document::Replacement{0, edit.dropped, 0};
    }

    // Either default lays the whole document out again, so they are set only when they change.
    QTextOption option = text->defaultTextOption();
    const Qt::LayoutDirection direction = rightToLeft_ ? Qt::RightToLeft : Qt::LeftToRight;
    const Qt::Alignment alignment =
        rightToLeft_ ? (Qt::AlignRight | Qt::AlignAbsolute) : (Qt::AlignLeft | Qt::AlignAbsolute);
    if (option.textDirection() != direction || option.alignment() != alignment ||
        option.wrapMode() != QTextOption::WrapAtWordBoundaryOrAnywhere) {
        option.setTextDirection(direction);
        option.setAlignment(alignment);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        text->setDefaultTextOption(option);
    }
    if (text->defaultFont() != characters.font()) {
        text->setDefaultFont(characters.font());
    }
    setCurrentCharFormat(characters);
    // After the edit the last block may be a new one; it keeps its glyphs from now on.
    text->lastBlock().layout()->setCacheEnabled(true);
    layoutText();
}

QTextCharFormat CaptionTimelineTextView::characterFormat() const
{
    QTextCharFormat format;
    format.setFont(DesktopTheme::font(fontSize_));
    format.setForeground(DesktopTheme::text());
    return format;
}

QTextBlockFormat CaptionTimelineTextView::blockFormat() const
{
    QTextBlockFormat format;
    format.setLayoutDirection(rightToLeft_ ? Qt::RightToLeft : Qt::LeftToRight);
    format.setAlignment(rightToLeft_ ? (Qt::AlignRight | Qt::AlignAbsolute) : (Qt::AlignLeft | Qt::AlignAbsolute));
    format.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    format.setBottomMargin(paragraphSpacing);
    return format;
}

void CaptionTimelineTextView::layoutText()
{
    QTextDocument* text = document();
    const double width = std::max<double>(viewport()->width(), 1);
    if (text->textWidth() != width) {
        text->setTextWidth(width);
    }
    // The document lays large texts out lazily; asking for the last block's rectangle finishes the
    // layout now, so heights, hit tests and the scroll range are exact.
    text->documentLayout()->blockBoundingRect(text->lastBlock());
    QScrollBar* bar = verticalScrollBar();
    // The scroll range is set from the laid-out height, rounded up so the last pixel row is
    // reachable. The page step is updated only when the range changes.
    const int maximum = static_cast<int>(std::ceil(maximumScroll()));
    if (bar->maximum() != maximum) {
        bar->setRange(0, maximum);
        bar->setPageStep(viewport()->height());
    }
}

double CaptionTimelineTextView::visibleTop() const
{
    return verticalScrollBar()->value();
}

double CaptionTimelineTextView::visibleHeight() const
{
    return viewport()->height();
}

double CaptionTimelineTextView::contentHeight() const
{
    return std::max(visibleHeight(), document()->documentLayout()->documentSize().height());
}

double CaptionTimelineTextView::maximumScroll() const
{
    return std::max(contentHeight() - visibleHeight(), 0.0);
}

bool CaptionTimelineTextView::atBottom() const
{
    // One pixel of slack: with content 1000, viewport 300 and top 699, 1000 − 999 = 1 still counts
    // as the bottom.
    return contentHeight() - (visibleTop() + visibleHeight()) <= 1;
}

void CaptionTimelineTextView::scrollToBottom()
{
    scrollTo(maximumScroll());
}

void CaptionTimelineTextView::scrollTo(double y)
{
    verticalScrollBar()->setValue(static_cast<int>(std::lround(std::clamp(y, 0.0, std::ceil(maximumScroll())))));
}

void CaptionTimelineTextView::setFollowing(bool value)
{
    if (value == following_) {
        return;
    }
    following_ = value;
    // Reported on a later turn of the event loop, and only if following_ still has this value
    // then, so a change undone before the call runs is not reported.
    QMetaObject::invokeMethod(
        this,
        [this, value] {
            if (following_ == value && onFollowingChange_) {
                onFollowingChange_(value);
            }
        },
        Qt::QueuedConnection);
}

// An index on the separator after a line belongs to that line, at its end; the next index is
// offset 0 of the following line. The line's current text is kept for remapping later.
std::optional<CaptionTimelineTextView::Anchor> CaptionTimelineTextView::anchorAt(qsizetype index) const
{
    const Document::Segment* segment = document_.segmentAt(index);
    if (!segment) {
        return std::nullopt;
    }
    Anchor anchor;
    anchor.sequence = segment->sequence;
    anchor.offset = std::clamp<qsizetype>(index - segment->location, 0, segment->length);
    anchor.originalText = document_.segmentText(*segment);
    anchor.preferFollowingText = true;
    return anchor;
}

// A line that is gone gives the start of the first later line, else the start of the last line;
// with no lines there is no place.
std::optional<qsizetype> CaptionTimelineTextView::location(const Anchor& anchor) const
{
    if (const Document::Segment* segment = document_.segment(anchor.sequence)) {
        return segment->location + CaptionTextAnchorOffset::remap(anchor.offset, anchor.originalText,
                                                                  document_.segmentText(*segment),
                                                                  anchor.preferFollowingText);
    }
    if (const Document::Segment* later = document_.firstAfter(anchor.sequence)) {
        return later->location;
    }
    if (!document_.segments.empty()) {
        return document_.segments.back().location;
    }
    return std::nullopt;
}

// The character's box in document coordinates, with the index clamped to the last character. The
// width is the gap between this cursor x and the next, taken in either order for right-to-left
// text.
std::optional<QRectF> CaptionTimelineTextView::characterRect(qsizetype index) const
{
    if (document_.text.isEmpty()) {
        return std::nullopt;
    }
    const int position = static_cast<int>(std::clamp<qsizetype>(index, 0, document_.text.size() - 1));
    const QTextBlock block = document()->findBlock(position);
    if (!block.isValid() || !block.layout()) {
        return std::nullopt;
    }
    const QRectF blockRect = document()->documentLayout()->blockBoundingRect(block);
    const int inBlock = position - block.position();
    const QTextLine line = block.layout()->lineForTextPosition(inBlock);
    if (!line.isValid()) {
        return std::nullopt;
    }
    const double x = line.cursorToX(inBlock);
    // Capped at the line's end, so a wrapped line's last character is measured on its own line.
    const double next = line.cursorToX(std::min(inBlock + 1, line.textStart() + line.textLength()));
    return QRectF(blockRect.left() + std::min(x, next), blockRect.top() + line.y(), std::abs(next - x),
                  line.height());
}

std::optional<CaptionTimelineTextView::Anchor> CaptionTimelineTextView::captureViewportAnchor() const
{
    if (document_.text.isEmpty() || document_.segments.empty()) {
        return std::nullopt;
    }
    // The probe sits 2 pixels below the view's top and 2 pixels in from the side where lines
    // start, past the document margin.
    const double containerWidth = std::max<double>(document()->textWidth() - 2 * textInset, 1);
    const double x = rightToLeft_ ? std::max(containerWidth - 2, 1.0) : 2.0;
    const QPointF probe(textInset + x, visibleTop() + 2);
    const int index = document()->documentLayout()->hitTest(probe, Qt::FuzzyHit);
    if (index < 0) {
        return std::nullopt;
    }
    std::optional<Anchor> anchor = anchorAt(index);
    const std::optional<QRectF> rect = characterRect(index);
    if (!anchor || !rect) {
        return std::nullopt;
    }
    // How far below the view's top the character sat, so a restore puts it back at that height.
    anchor->relativeY = rect->top() - visibleTop();
    return anchor;
}

bool CaptionTimelineTextView::restoreAnchor(const Anchor& anchor)
{
    const std::optional<qsizetype> place = location(anchor);
    if (!place) {
        return false;
    }
    const std::optional<QRectF> rect = characterRect(*place);
    if (!rect) {
        return false;
    }
    // Example: a character now at 540 that sat 20 pixels below the top scrolls the view to 520,
    // within the scroll range.
    scrollTo(std::min(std::max(rect->top() - anchor.relativeY, 0.0), maximumScroll()));
    readingAnchor_ = captureViewportAnchor();
    return true;
}

std::optional<CaptionTimelineTextView::Selection> CaptionTimelineTextView::captureSelection() const
{
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        return std::nullopt;
    }
    const qsizetype start = cursor.selectionStart();
    const qsizetype end = cursor.selectionEnd();
    std::optional<Anchor> startAnchor = anchorAt(start);
    std::optional<Anchor> endAnchor = anchorAt(end);
    if (!startAnchor || !endAnchor) {
        return std::nullopt;
    }
    // The start attaches to the text after it and the end to the text before it, so text rewritten
    // at either edge stays outside the selection.
    endAnchor->preferFollowingText = false;
    return Selection{*startAnchor, *endAnchor, document_.text.mid(start, end - start)};
}

void CaptionTimelineTextView::restoreSelection(const Selection& selection)
{
    // The selection returns only if both lines still exist and the text between the two places is
    // exactly what was selected; otherwise a caret goes to the start's place.
    const std::optional<qsizetype> start = location(selection.start);
    const std::optional<qsizetype> end = location(selection.end);
    if (!start || !end) {
        return;
    }
    const qsizetype from = std::min(*start, *end);
    const qsizetype length = std::abs(*end - *start);
    const bool bothPresent = document_.segment(selection.start.sequence) && document_.segment(selection.end.sequence);
    if (bothPresent && from + length <= document_.text.size() &&
        QStringView(document_.text).mid(from, length) == selection.text) {
        QTextCursor cursor = textCursor();
        cursor.setPosition(static_cast<int>(from));
        cursor.setPosition(static_cast<int>(from + length), QTextCursor::KeepAnchor);
        setTextCursor(cursor);
        return;
    }
    placeCaret(std::min(*start, document_.text.size()));
}

void CaptionTimelineTextView::placeCaret(qsizetype position)
{
    QTextCursor cursor = textCursor();
    cursor.setPosition(static_cast<int>(std::clamp<qsizetype>(position, 0, document_.text.size())));
    setTextCursor(cursor);
}

void CaptionTimelineTextView::wheelEvent(QWheelEvent* event)
{
    // Pixel deltas are used when the device gives them. A positive delta scrolls toward older
    // lines, which ends following and holds the current place.
    const double delta = event->pixelDelta().isNull() ? event->angleDelta().y() : event->pixelDelta().y();
    if (!applying_ && delta > 0) {
        setFollowing(false);
        readingAnchor_ = captureViewportAnchor();
    }
    // At the end of its range, or with nothing to scroll, the wheel belongs to the enclosing view.
    const double maximum = maximumScroll();
    const double y = visibleTop();
    if (maximum <= 1 || (delta > 0 && y <= 0) || (delta < 0 && y >= maximum)) {
        event->ignore();
        return;
    }
    QTextEdit::wheelEvent(event);
}

void CaptionTimelineTextView::mousePressEvent(QMouseEvent* event)
{
    if (!applying_) {
        // Remembers whether the view was following, so a click that selects nothing can resume it
        // on release.
        selectedBeforeInteraction_ = following_;
        setFollowing(false);
        readingAnchor_ = captureViewportAnchor();
    }
    QTextEdit::mousePressEvent(event);
}

void CaptionTimelineTextView::mouseReleaseEvent(QMouseEvent* event)
{
    QTextEdit::mouseReleaseEvent(event);
    // Resumes following only if it was on before the press, nothing is selected and the view is
    // still at the bottom.
    if (!applying_ && !textCursor().hasSelection() && selectedBeforeInteraction_ && atBottom()) {
        setFollowing(true);
    }
}

void CaptionTimelineTextView::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    viewportResized();
}

void CaptionTimelineTextView::boundsChanged()
{
    if (applying_) {
        return;
    }
    if (viewport()->size() != lastViewportSize_) {
        viewportResized();
        return;
    }
    const double y = visibleTop();
    // Moving up stops following; moving down to the bottom with nothing selected starts it again.
    if (y < lastOriginY_ - 0.01) {
        setFollowing(false);
    }
    if (y > lastOriginY_ + 0.01 && atBottom() && !textCursor().hasSelection()) {
        setFollowing(true);
    }
    if (!following_) {
        readingAnchor_ = captureViewportAnchor();
    }
    lastOriginY_ = y;
}

void CaptionTimelineTextView::selectionChangedByUser()
{
    // A selection made by the user stops following and holds the current place; a cleared
    // selection changes nothing.
    if (applying_ || !textCursor().hasSelection()) {
        return;
    }
    setFollowing(false);
    readingAnchor_ = captureViewportAnchor();
}

void CaptionTimelineTextView::viewportResized()
{
    // Lays the text out at the new width and keeps either the bottom or the reading anchor;
    // applying_ keeps the scrolls this causes out of boundsChanged.
    if (applying_ || viewport()->size() == lastViewportSize_) {
        return;
    }
    applying_ = true;
    // A copy, because restoreAnchor replaces readingAnchor_.
    const std::optional<Anchor> anchor = readingAnchor_;
    layoutText();
    if (following_) {
        scrollToBottom();
    } else if (anchor) {
        restoreAnchor(*anchor);
    }
    lastViewportSize_ = viewport()->size();
    lastOriginY_ = visibleTop();
    applying_ = false;
}

} // namespace vexa
