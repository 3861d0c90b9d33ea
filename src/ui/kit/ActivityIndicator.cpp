/*
 * Draws a three-quarter arc that a timer turns 30 degrees every 80 ms while shown, one turn per
 * 960 ms.
 */
#include "ui/kit/ActivityIndicator.h"

#include <QPainter>

namespace vexa {

ActivityIndicator::ActivityIndicator(int side, QWidget* parent) : QWidget(parent), side_(side)
{
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("…"));
    timer_.setInterval(stepMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void ActivityIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Pen at least 1.5, else a side's eighth (16 gives 2); the box is inset by it so the stroke
    // stays inside.
    const double pen = std::max(1.5, side_ / 8.0);
    QPen arc(palette().color(QPalette::WindowText), pen);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // Angles are in sixteenths of a degree; the negated start turns the arc clockwise as angle_
    // grows.
    painter.drawArc(box, -angle_ * 16, 270 * 16);
}

void ActivityIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    timer_.start();
}

void ActivityIndicator::hideEvent(QHideEvent* event)
{
    timer_.stop();
    QWidget::hideEvent(event);
}

} // namespace vexa
