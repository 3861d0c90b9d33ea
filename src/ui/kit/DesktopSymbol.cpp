/*
 * Draws a fixed set of named line-art symbols as vector paths. shapeFor builds each symbol's
 * stroked and filled paths on the 24-unit grid. paint scales that grid into the largest square of
 * the target rect, fills the filled path, then strokes the stroked path with round caps and joins.
 * The widget stores a name, point size, optional colour and bold flag; each setter asks for a
 * repaint, and paintEvent hands these to paint, using the palette's WindowText colour when no
 * colour is set.
 */
#include "ui/kit/DesktopSymbol.h"

#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>

namespace vexa {
namespace {

// Every symbol is designed on a 24 × 24 grid; strokes are 2 units wide (2.6 when bold).
constexpr double grid = 24.0;

// Both paths are in grid units. paint fills `filled` before stroking `stroked`, so outlines lie on
// top of fills.
struct Shape {
    QPainterPath stroked;
    QPainterPath filled;
};

// Matches names exactly. A name with no branch leaves both paths empty, and paint treats that as
// nothing to draw.
Shape shapeFor(const QString& name)
{
    Shape shape;
    QPainterPath& s = shape.stroked;
    QPainterPath& f = shape.filled;
    if (name == u"checkmark") {
        s.moveTo(4.5, 12.5);
        s.lineTo(9.5, 17.5);
        s.lineTo(19.5, 6.5);
    } else if (name == u"chevron.down") {
        s.moveTo(5, 9);
        s.lineTo(12, 16);
        s.lineTo(19, 9);
    } else if (name == u"xmark") {
        s.moveTo(6, 6);
        s.lineTo(18, 18);
        s.moveTo(18, 6);
        s.lineTo(6, 18);
    } else if (name == u"circle") {
        // Radius 9.5 around the grid centre; with a 2-unit stroke the outer edge sits at 12 - 9.5
        // - 1 = 1.5 units from the grid edge.
        s.addEllipse(QPointF(12, 12), 9.5, 9.5);
    } else if (name == u"largecircle.fill.circle") {
        s.addEllipse(QPointF(12, 12), 9.5, 9.5);
        f.addEllipse(QPointF(12, 12), 5, 5);
    } else if (name == u"arrow.down.to.line") {
        s.moveTo(12, 3);
        s.lineTo(12, 15.5);
        s.moveTo(6.5, 10);
        s.lineTo(12, 15.5);
        s.lineTo(17.5, 10);
        s.moveTo(5, 20.5);
        s.lineTo(19, 20.5);
    } else if (name == u"mic.fill") {
        f.addRoundedRect(QRectF(8.5, 2, 7, 12.5), 3.5, 3.5);
        s.moveTo(5.5, 11);
        // The rect is centred on (12, 11), and the arc starts at its left point (5.5, 11), where
        // moveTo left the pen. Qt measures angles counter-clockwise from 3 o'clock with y pointing
        // down, so sweeping +180 from 180° runs through the bottom to the right side: the lower
        // half of the circle.
        s.arcTo(QRectF(5.5, 4.5, 13, 13), 180, 180);
        s.moveTo(12, 17.5);
        s.lineTo(12, 21);
        s.moveTo(8.5, 21);
        s.lineTo(15.5, 21);
    } else if (name == u"speaker.wave.2.fill") {
        f.moveTo(2.5, 9);
        f.lineTo(6.5, 9);
        f.lineTo(11.5, 4.5);
        f.lineTo(11.5, 19.5);
        f.lineTo(6.5, 15);
        f.lineTo(2.5, 15);
        f.closeSubpath();
        // Both rects are centred on (14, 12). Each wave starts at 45° (upper right) and sweeps
        // -90° clockwise to 315°, which gives two concentric arcs opening to the right.
        s.arcMoveTo(QRectF(9.5, 7.5, 9, 9), 45);
        s.arcTo(QRectF(9.5, 7.5, 9, 9), 45, -90);
        s.arcMoveTo(QRectF(6, 4, 16, 16), 45);
        s.arcTo(QRectF(6, 4, 16, 16), 45, -90);
    }
    return shape;
}

// known checks names against this list, and shapeFor has its own branches. Both must name the same
// symbols, or known will accept a name that paint draws as nothing.
constexpr std::array<const char16_t*, 8> symbolNames{u"checkmark", u"chevron.down", u"xmark", u"circle",
                                                     u"largecircle.fill.circle", u"arrow.down.to.line", u"mic.fill",
                                                     u"speaker.wave.2.fill"};

} // namespace

DesktopSymbol::DesktopSymbol(const QString& name, double pointSize, QWidget* parent)
    : QWidget(parent), name_(name), pointSize_(pointSize)
{
    // Fixed policy keeps the widget at its square sizeHint, so the symbol's drawn size follows
    // pointSize rather than the layout.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DesktopSymbol::setName(const QString& name)
{
    name_ = name;
    update();
}

void DesktopSymbol::setColor(const std::optional<QColor>& color)
{
    color_ = color;
    update();
}

void DesktopSymbol::setBold(bool bold)
{
    bold_ = bold;
    update();
}

QSize DesktopSymbol::sizeHint() const
{
    // Rounds up so a fractional point size still fits: 11.2 gives a 12 × 12 widget.
    const int side = static_cast<int>(std::ceil(pointSize_));
    return {side, side};
}

bool DesktopSymbol::known(const QString& name)
{
    for (const char16_t* known : symbolNames) {
        if (name == QStringView(known)) {
            return true;
        }
    }
    return false;
}

// save and restore keep the antialiasing hint, translation and scale from leaking into the
// caller's painter.
void DesktopSymbol::paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color, bool bold)
{
    const Shape shape = shapeFor(name);
    if (shape.stroked.isEmpty() && shape.filled.isEmpty()) {
        return;
    }
    // Example: a 30 × 20 rect gives side 20 and scale 20 / 24 ≈ 0.833. The square is offset 5 from
    // the left so its centre matches the rect's.
    const double side = std::min(rect.width(), rect.height());
    const double scale = side / grid;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    // The scale also applies to the pen, so a 2-unit stroke in a 12-pixel square is 1 pixel wide.
    painter.scale(scale, scale);
    if (!shape.filled.isEmpty()) {
        painter.fillPath(shape.filled, color);
    }
    if (!shape.stroked.isEmpty()) {
        QPen pen(color, bold ? 2.6 : 2.0);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.strokePath(shape.stroked, pen);
    }
    painter.restore();
}

void DesktopSymbol::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Draws over the whole widget rect, so a widget given more room than its sizeHint draws a
    // larger symbol.
    paint(painter, QRectF(rect()), name_, color_.value_or(palette().color(QPalette::WindowText)), bold_);
}

} // namespace vexa
