/*
 * Lays out an empty fixed-size square beside the title label and paints the icon itself over that
 * square's area, clipped to rounded corners. applyLook sets the square's side and the title font
 * from compact_, and the vector icon engine renders pixmaps at whatever pixel size is asked.
 */
#include "ui/kit/DesktopBrand.h"

#include "ui/kit/DesktopTheme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace vexa {
namespace {

// Renders the SVG source at the exact pixel size asked for, so the icon is sharp on every scale.
class SvgIconEngine : public QIconEngine {
public:
    explicit SvgIconEngine(const QString& path) : path_(path) {}

    // Parses the SVG on each paint and scales it to fill the rectangle.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        QSvgRenderer renderer(path_);
        renderer.render(painter, QRectF(rect));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // Transparent first, so areas the SVG leaves empty stay clear.
        QPixmap image(size);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return image;
    }

    // Used when a QIcon detaches; the copy renders the same file.
    QIconEngine* clone() const override { return new SvgIconEngine(path_); }

private:
    QString path_;
};

} // namespace

DesktopBrand::DesktopBrand(const QString& title, bool compact, QWidget* parent)
    : QWidget(parent), compact_(compact), iconSpace_(new QWidget(this)), titleLabel_(new QLabel(title, this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(11);
    row->addWidget(iconSpace_, 0, Qt::AlignVCenter);
    row->addWidget(titleLabel_, 0, Qt::AlignVCenter);
    // The square stands for the icon, so it carries the title as its accessible name.
    iconSpace_->setAccessibleName(title);
    applyLook();
}

QString DesktopBrand::title() const
{
    return titleLabel_->text();
}

void DesktopBrand::setTitle(const QString& title)
{
    titleLabel_->setText(title);
}

void DesktopBrand::setCompact(bool compact)
{
    if (compact != compact_) {
        compact_ = compact;
        applyLook();
    }
}

QIcon DesktopBrand::applicationIcon()
{
    return QIcon(new SvgIconEngine(QStringLiteral(":/vexa/ui/vexa-subtitle.svg")));
}

void DesktopBrand::paintEvent(QPaintEvent*)
{
    // The platform's application icon when one is set, else our own.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) {
        icon = applicationIcon();
    }
    // The child's geometry is in this widget's coordinates, so the icon lands exactly under the
    // empty child.
    const QRectF square(iconSpace_->geometry());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(square, DesktopTheme::cornerRadius, DesktopTheme::cornerRadius);
    painter.setClipPath(clip);
    // Passing the device pixel ratio yields device pixels, 68 for a 34-point square at ratio 2,
    // which the logical square then shows sharply.
    const QPixmap image = icon.pixmap(square.size().toSize(), devicePixelRatioF());
    painter.drawPixmap(square, image, QRectF(image.rect()));
}

void DesktopBrand::applyLook()
{
    iconSpace_->setFixedSize(iconSide(), iconSide());
    titleLabel_->setFont(DesktopTheme::font(compact_ ? 17 : 20, QFont::DemiBold));
    update();
}

} // namespace vexa
