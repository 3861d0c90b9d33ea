#pragma once

#include <QColor>
#include <QFont>

namespace vexa {

// The application's fixed dark palette. Every colour is sRGB and opaque; each is built once, on
// first use, and shared by every view.
class DesktopTheme {
public:
    DesktopTheme() = delete;

    static const QColor& background();
    static const QColor& surface();
    static const QColor& control();
    static const QColor& input();
    static const QColor& border();
    static const QColor& text();
    static const QColor& muted();
    static const QColor& accent();
    static const QColor& highlight();
    static const QColor& selected();
    static const QColor& selectedBorder();

    // The system font at `size` points. Sizes are in device-independent pixels, so a 13-point label
    // has the same size on every screen scale.
    static QFont font(double size, QFont::Weight weight = QFont::Normal);

    // `color` with its alpha multiplied by `opacity` (clamped to 0…1).
    static QColor withOpacity(const QColor& color, double opacity);

    // The corner radius shared by buttons, menus and fields.
    static constexpr double cornerRadius = 7;
};

} // namespace vexa
