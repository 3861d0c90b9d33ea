#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>

class QPainter;

namespace vexa {

// The one button look of the application. A plain value: the button that wears it (`DesktopButton`)
// adds the enabled and pressed states, which come from the widget itself.
struct DesktopButtonStyle {
    // The main action of its area: accent fill, semibold label.
    bool primary = false;
    // The button stands for the currently chosen option.
    bool selected = false;
    // Multiplied into the fill colour only; label and outline keep theirs.
    double opacity = 1.0;
    // The smaller variant of the compact window layout.
    bool compact = false;

    QFont labelFont() const;
    QColor labelColor() const;
    int horizontalPadding() const { return compact ? 9 : 13; }
    int minimumHeight() const { return compact ? 30 : 38; }
    QColor fillColor() const;
    // Fully transparent when not selected.
    QColor outlineColor() const;

    // Draws the fill and the 1-point outline inside `rect`.
    void paintBackground(QPainter& painter, const QRectF& rect) const;

    // Opacity of the whole button: disabled wins over pressed.
    static double wholeOpacity(bool enabled, bool pressed);

    friend bool operator==(const DesktopButtonStyle&, const DesktopButtonStyle&) = default;
};

} // namespace vexa
