#pragma once

#include <QColor>
#include <QGraphicsEffect>

namespace vexa {

// A crisp dark rim around whatever its widget paints (the caption text): the painting's silhouette,
// drawn in `colour` at every offset within `width` pixels, under the painting itself. Light caption
// text keeps its edge where a translucent pane lets a light or busy background through. Transparent
// parts of the painting stay transparent, so the pane's surface and the window's opacity are unchanged.
class CaptionOutlineEffect : public QGraphicsEffect {
    Q_OBJECT

public:
    static constexpr int defaultWidth = 2;

    explicit CaptionOutlineEffect(QObject* parent = nullptr);

    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    int width_ = defaultWidth;
    QColor colour_{0, 0, 0};
};

} // namespace vexa
