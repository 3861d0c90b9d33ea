/*
 * Works out the caption workspace's pane heights from the available height, font sizes, target
 * count and flags, in one pass with no state.
 */
#include "ui/CaptionPaneLayout.h"

#include <algorithm>

namespace vexa {

CaptionPaneLayout CaptionPaneLayout::compute(double availableHeight, double fontSize, double translationFontSize,
                                             int targetCount, bool showOriginal, bool compact)
{
    CaptionPaneLayout layout;
    layout.spacing = compact ? 6 : 10;
    layout.chrome = compact ? 33 : 43;
    // Two panes to a row: 3 targets make 2 rows, and 0 targets still make 1 row.
    layout.rows = targetCount > 0 ? (targetCount + 1) / 2 : 1;
    layout.showOriginal = showOriginal;
    layout.minimumOriginal = std::max(1.4 * fontSize + layout.chrome, 65.0);
    layout.minimumRow = std::max(1.4 * translationFontSize + layout.chrome, 65.0);
    const double s = layout.spacing;
    layout.needed = s * (layout.rows - 1) + layout.minimumRow * layout.rows;
    if (showOriginal) {
        layout.needed += layout.minimumOriginal + s;
    }
    // A unit of slack keeps a near fit from turning on scrolling.
    layout.scrolls = layout.needed > availableHeight + 1;
    const double h = layout.scrolls ? layout.needed : availableHeight;
    layout.height = h;
    if (showOriginal) {
        // Example: h 600, two rows of minimum 70, spacing 10 and original minimum 70. The rows
        // leave 440, the cap is 28 % of 600 = 168, so the original gets 168 and each row gets (600
        // − 178 − 10) / 2 = 206.
        layout.originalHeight =
            std::min(std::max(layout.minimumOriginal, h - layout.rows * (layout.minimumRow + s)),
                     std::min(std::max(0.28 * h, layout.minimumOriginal), 170.0));
    }
    const double afterOriginal = showOriginal ? layout.originalHeight + s : 0;
    layout.rowHeight = std::max((h - afterOriginal - (layout.rows - 1) * s) / layout.rows, 1.0);
    return layout;
}

} // namespace vexa
