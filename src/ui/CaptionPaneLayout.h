#pragma once

namespace vexa {

// The arithmetic of the caption workspace: how the original pane and the rows of translation panes
// (two per row) share the height that remains below the header, toolbar and status line. The
// original pane takes what the rows leave at their minimum, but at most 28 % of the height (never
// less than its own minimum) and never more than 170 points; the rows share the rest evenly. When
// even the minimum heights do not fit, the panes are laid out for their minimum inside a scroll view.
struct CaptionPaneLayout {
    // Between panes.
    double spacing = 0;
    // The part of a pane's height that is not text: header row, spacing, padding.
    double chrome = 0;
    double minimumOriginal = 0;
    double minimumRow = 0;
    int rows = 1;
    bool showOriginal = false;
    // The height the panes need at their minimum.
    double needed = 0;
    // Whether the panes scroll, laid out for `needed` instead of the available height.
    bool scrolls = false;
    // The height laid out, and the resulting pane heights.
    double height = 0;
    double originalHeight = 0;
    double rowHeight = 0;

    static CaptionPaneLayout compute(double availableHeight, double fontSize, double translationFontSize,
                                     int targetCount, bool showOriginal, bool compact);
};

} // namespace vexa
