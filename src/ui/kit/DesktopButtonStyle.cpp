/*
 * Turns the style flags into concrete fonts, colours and a painted background. Each value is
 * picked from DesktopTheme by the primary, selected and compact flags, and opacity fades only the
 * fill.
 */
#include "ui/kit/DesktopButtonStyle.h"

#include "ui/kit/DesktopTheme.h"

#include <QPainter>
#include <QPainterPath>

namespace vexa {

QFont DesktopButtonStyle::labelFont() const
{
    return DesktopTheme::font(compact ? 11 : 13, primary ? QFont::DemiBold : QFont::Normal);
}

QColor DesktopButtonStyle::labelColor() const
{
    return selected ? DesktopTheme::highlight() : DesktopTheme::text();
}

QColor DesktopButtonStyle::fillColor() const
{
    // Primary is tested before selected, so a primary button that is also selected still gets the
    // accent fill; whichever colour wins is then faded by opacity.
    const QColor& base = primary ? DesktopTheme::accent() : selected ? DesktopTheme::selected() : DesktopTheme::control();
    return DesktopTheme::withOpacity(base, opacity);
}

QColor DesktopButtonStyle::outlineColor() const
{
    return selected ? DesktopTheme::selectedBorder() : QColor(0, 0, 0, 0);
}

void DesktopButtonStyle::paintBackground(QPainter& painter, const QRectF& rect) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColor());
    painter.drawRoundedRect(rect, DesktopTheme::cornerRadius, DesktopTheme::cornerRadius);
    const QColor outline = outlineColor();
    // An unselected style has a fully transparent outline, so no stroke is drawn at all.
    if (outline.alpha() > 0) {
        // A 1-point line drawn inside the shape: its centre sits half a point in from the edge.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(outline, 1.0));
        const double inset = 0.5;
        // Shrinking the radius by the same half point keeps the stroke parallel to the fill's
        // rounded corners.
        painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), DesktopTheme::cornerRadius - inset,
                                DesktopTheme::cornerRadius - inset);
    }
    painter.restore();
}

double DesktopButtonStyle::wholeOpacity(bool enabled, bool pressed)
{
    if (!enabled) {
        // The enabled check comes first, so a disabled button stays at 0.4 even while pressed.
        return 0.4;
    }
    return pressed ? 0.65 : 1.0;
}

} // namespace vexa
