#include "ui/kit/ElidedLabel.h"

#include <QPainter>

namespace vexa {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text)
{
    text_ = text;
    updateGeometry();
    update();
}

QString ElidedLabel::displayedText() const
{
    const QFontMetrics metrics = fontMetrics();
    // Shaped as a whole, a shortened right-to-left text can come out a few pixels wider than the
    // shortening measured its parts: it is shortened further until it fits.
    for (int room = width(); room > 0; --room) {
        const QString shown = metrics.elidedText(text_, Qt::ElideMiddle, room);
        if (metrics.horizontalAdvance(shown) <= width()) {
            return shown;
        }
    }
    return QString();
}

QSize ElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeading, displayedText());
}

} // namespace vexa
