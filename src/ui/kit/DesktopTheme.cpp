/*
 * Serves the application's fixed colours. Each colour is a function-local static built on its
 * first call and returned by reference. Two helpers derive a pixel-sized font and a more
 * transparent colour.
 */
#include "ui/kit/DesktopTheme.h"

#include <QApplication>

#include <algorithm>
#include <cmath>

namespace vexa {

const QColor& DesktopTheme::background()
{
    // A function-local static is initialised once, even with concurrent first calls, and lives
    // until exit, so the returned reference stays valid for every caller.
    static const QColor color(16, 19, 26);
    return color;
}

const QColor& DesktopTheme::surface()
{
    static const QColor color(25, 29, 38);
    return color;
}

const QColor& DesktopTheme::control()
{
    static const QColor color(42, 48, 61);
    return color;
}

const QColor& DesktopTheme::input()
{
    static const QColor color(34, 40, 52);
    return color;
}

const QColor& DesktopTheme::border()
{
    static const QColor color(56, 65, 82);
    return color;
}

const QColor& DesktopTheme::text()
{
    static const QColor color(243, 245, 249);
    return color;
}

const QColor& DesktopTheme::muted()
{
    static const QColor color(163, 173, 190);
    return color;
}

const QColor& DesktopTheme::accent()
{
    static const QColor color(199, 70, 11);
    return color;
}

const QColor& DesktopTheme::highlight()
{
    static const QColor color(245, 174, 131);
    return color;
}

const QColor& DesktopTheme::selected()
{
    static const QColor color(66, 43, 35);
    return color;
}

const QColor& DesktopTheme::selectedBorder()
{
    static const QColor color(237, 136, 80);
    return color;
}

QFont DesktopTheme::font(double size, QFont::Weight weight)
{
    QFont font = QApplication::font();
    // Rounds to whole pixels and keeps at least 1. lround sends halves away from zero, so 12.5
    // becomes 13; 0.3 rounds to 0 and is raised to 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(weight);
    return font;
}

QColor DesktopTheme::withOpacity(const QColor& color, double opacity)
{
    QColor result = color;
    // Multiplies the existing alpha instead of replacing it: a colour at alpha 0.5 given opacity
    // 0.6 ends at 0.3.
    result.setAlphaF(static_cast<float>(color.alphaF() * std::clamp(opacity, 0.0, 1.0)));
    return result;
}

} // namespace vexa
