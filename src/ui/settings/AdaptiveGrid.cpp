/*
 * Re-flows its child widgets into a QGridLayout whose column count follows the widget's width.
 * resizeEvent computes the count with columnsFor and re-arranges only when the count changes.
 * addItem re-arranges with the current count, or with 1 before the first resize. arrange empties
 * the grid, resets stretch and minimum widths over the old and new column ranges, then refills it
 * row by row.
 */
#include "ui/settings/AdaptiveGrid.h"

#include <QGridLayout>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace vexa {

AdaptiveGrid::AdaptiveGrid(double minimumColumnWidth, int spacing, QWidget* parent)
    : QWidget(parent), minimumColumnWidth_(minimumColumnWidth), spacing_(spacing), grid_(new QGridLayout(this))
{
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(spacing);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumWidth(static_cast<int>(std::ceil(minimumColumnWidth)));
}

int AdaptiveGrid::columnsFor(int width, double minimumColumnWidth, int spacing)
{
    // Each column needs its minimum width plus one spacing, and n columns have one spacing fewer.
    // Width 250, minimum 115 and spacing 8 give floor(258 / 123) = 2. A width narrower than one
    // column still gives 1.
    return std::max(1, static_cast<int>(std::floor((width + spacing) / (minimumColumnWidth + spacing))));
}

void AdaptiveGrid::addItem(QWidget* item)
{
    item->setParent(this);
    items_.push_back(item);
    arrange(std::max(columns_, 1));
}

void AdaptiveGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int columns = columnsFor(event->size().width(), minimumColumnWidth_, spacing_);
    if (columns != columns_) {
        arrange(columns);
    }
}

void AdaptiveGrid::arrange(int columns)
{
    for (QWidget* item : items_) {
        grid_->removeWidget(item);
    }
    // Runs up to the larger of the old and new counts, so columns left over from a wider
    // arrangement lose their stretch and stop taking space.
    for (int column = 0; column < std::max(columns, columns_); ++column) {
        grid_->setColumnStretch(column, column < columns ? 1 : 0);
        grid_->setColumnMinimumWidth(column, 0);
    }
    columns_ = columns;
    for (std::size_t index = 0; index < items_.size(); ++index) {
        // Fills row by row: index 5 with 2 columns goes to row 2, column 1.
        grid_->addWidget(items_[index], static_cast<int>(index) / columns, static_cast<int>(index) % columns);
    }
    for (int column = 0; column < columns; ++column) {
        grid_->setColumnMinimumWidth(column, static_cast<int>(std::ceil(minimumColumnWidth_)));
    }
    // Place the items now rather than on the next layout pass, so the grid never shows one frame in
    // the old arrangement.
    grid_->activate();
    updateGeometry();
}

} // namespace vexa
