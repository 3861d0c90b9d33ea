#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

namespace vexa::acceptance {

// The Wayland compositor of the test environment (weston, headless): what it shows, read through its
// screenshot facility. The compositor paints its background in one plain colour, so whatever differs
// from it is a window.
class WaylandDesktop {
public:
    // `socket` is the WAYLAND_DISPLAY name, `background` the colour weston fills its background with.
    WaylandDesktop(QString socket, QColor background);

    const QString& socket() const { return socket_; }
    // The whole output, as weston-screenshooter saves it; a null image when it failed.
    QImage capture() const;
    // The smallest rectangle holding every pixel that is not the background; empty when nothing is
    // shown.
    QRect shown(const QImage& screen) const;
    const QColor& background() const { return background_; }

private:
    QString socket_;
    QColor background_;
};

} // namespace vexa::acceptance
