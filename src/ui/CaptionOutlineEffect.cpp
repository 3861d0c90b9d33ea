#include "ui/CaptionOutlineEffect.h"

#include <QPainter>
#include <QPixmap>

namespace vexa {

CaptionOutlineEffect::CaptionOutlineEffect(QObject* parent) : QGraphicsEffect(parent) {}

QRectF CaptionOutlineEffect::boundingRectFor(const QRectF& rect) const
{
    return rect.adjusted(-width_, -width_, width_, width_);
}

void CaptionOutlineEffect::draw(QPainter* painter)
{
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    if (source.isNull()) {
        return;
    }
    // The silhouette: the rim colour wherever the painting covers anything, as much as it covers it.
    QImage silhouette = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter fill(&silhouette);
        fill.setCompositionMode(QPainter::CompositionMode_SourceIn);
        fill.fillRect(silhouette.rect(), colour_);
    }
    const int scaledWidth = qRound(width_ * source.devicePixelRatio());
    const QTransform previous = painter->worldTransform();
    painter->setWorldTransform(QTransform());
    for (int dy = -scaledWidth; dy <= scaledWidth; ++dy) {
        for (int dx = -scaledWidth; dx <= scaledWidth; ++dx) {
            // A round rim: offsets within the width, not the corners of a square.
            if ((dx != 0 || dy != 0) && dx * dx + dy * dy <= scaledWidth * scaledWidth + 1) {
                painter->drawImage(offset + QPoint(dx, dy), silhouette);
            }
        }
    }
    painter->drawPixmap(offset, source);
    painter->setWorldTransform(previous);
}

} // namespace vexa
