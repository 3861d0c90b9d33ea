#pragma once

#include "acceptance/ScreenImage.h"

#include <QColor>
#include <QString>

namespace vexa::acceptance {

// The plain colour behind the windows of every test screen: scripts/test-env gives it weston, and the
// X tests lay it under their windows.
QColor screenBackdrop();

// The colours a signed-in window is composed of at opacity x over a plain backdrop: the window's
// background at x², the caption panes' surface at (x − x²) / (1 − x²) over it (1 from x = 1 on), the
// text views without a background of their own, and text that stays opaque.
struct Composition {
    double opacity;
    QColor backdrop;

    // The window's margin, and what shows between the panes.
    QColor margin() const;
    QColor pane() const;
};

// Checks a picture of the signed-in window's client area (1060 × 720, two targets; `content` may lack
// its right and bottom parts) against the composition: its margin, a pane, the gap between two rows
// of panes, each channel within 3 of the formula, and opaque text. `padding` is the padding of the
// window's content (18, or 10 in the compact strip). Every measured colour is printed next to its
// formula.
void expectComposed(const ScreenImage& content, const Composition& composition, int padding, const QString& what);

} // namespace vexa::acceptance
