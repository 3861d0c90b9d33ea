/*
 * Lays out children in wrapping rows. idealSizes collects the size hints of the non-empty items,
 * and the static arrange turns them into top-left corners for a given width. heightForWidth and
 * setGeometry both run that same computation, so the reported height matches the actual placement.
 * The layout owns its items and deletes them when it is destroyed.
 */
#include "ui/kit/DesktopFlow.h"

#include <algorithm>
#include <cmath>

namespace vexa {

DesktopFlow::DesktopFlow(double spacing, QWidget* parent) : QLayout(parent), spacing_(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

DesktopFlow::~DesktopFlow()
{
    // takeAt returns null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void DesktopFlow::setFlowSpacing(double spacing)
{
    spacing_ = spacing;
    // invalidate makes the owning widget recompute height and geometry with the new spacing.
    invalidate();
}

DesktopFlow::Arrangement DesktopFlow::arrange(const std::vector<QSizeF>& sizes, double width, double spacing)
{
    Arrangement arrangement;
    arrangement.points.reserve(sizes.size());
    double x = 0;
    double y = 0;
    double rowHeight = 0;
    for (const QSizeF& size : sizes) {
        // Only the child's own width counts against the row, and ending exactly at the edge fits.
        if (x > 0 && x + size.width() > width) {
            // For example, with width 100 and spacing 10, a 60-wide child is followed by a 40-wide
            // one at x 70; it would end at 110, so it moves to y = first row height + 10. A
            // 30-wide child would end at exactly 100 and stay on the row.
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        arrangement.points.emplace_back(x, y);
        // Spacing is added after every child, even the last one in a row; it never causes a wrap,
        // because the test uses only the next child's own width.
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    // The reported width is the given width, not the widest row; the height is the bottom of the
    // last row, or 0 with no children.
    arrangement.size = QSizeF(width, y + rowHeight);
    return arrangement;
}

void DesktopFlow::addItem(QLayoutItem* item)
{
    items_.append(item);
}

int DesktopFlow::count() const
{
    return static_cast<int>(items_.size());
}

QLayoutItem* DesktopFlow::itemAt(int index) const
{
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* DesktopFlow::takeAt(int index)
{
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int DesktopFlow::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const double inner = width - margins.left() - margins.right();
    const Arrangement arrangement = arrange(idealSizes(), inner, spacing_);
    // Rounding up keeps a fractional arrangement from clipping the last row.
    return static_cast<int>(std::ceil(arrangement.size.height())) + margins.top() + margins.bottom();
}

QSize DesktopFlow::sizeHint() const
{
    return {static_cast<int>(defaultWidth), heightForWidth(static_cast<int>(defaultWidth))};
}

QSize DesktopFlow::minimumSize() const
{
    // The flow wraps instead of needing width; its height follows from the width it gets.
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right(), margins.top() + margins.bottom()};
}

void DesktopFlow::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    std::vector<QLayoutItem*> items;
    // items receives exactly the entries whose sizes were collected, so the indices of sizes,
    // items and points line up.
    const std::vector<QSizeF> sizes = idealSizes(&items);
    const Arrangement arrangement = arrange(sizes, inner.width(), spacing_);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const QPointF& point = arrangement.points[i];
        const QPoint topLeft(inner.left() + static_cast<int>(std::lround(point.x())),
                             inner.top() + static_cast<int>(std::lround(point.y())));
        // Each child gets its ideal size unchanged; only its position is rounded to whole pixels.
        items[i]->setGeometry(QRect(topLeft, sizes[i].toSize()));
    }
}

std::vector<QSizeF> DesktopFlow::idealSizes(std::vector<QLayoutItem*>* items) const
{
    std::vector<QSizeF> sizes;
    for (QLayoutItem* item : items_) {
        // Empty items, such as hidden widgets, take no place and add no spacing.
        if (item->isEmpty()) {
            continue;
        }
        sizes.emplace_back(item->sizeHint());
        if (items) {
            items->push_back(item);
        }
    }
    return sizes;
}

} // namespace vexa
