/*
 * Reads what weston shows by running weston-screenshooter against the stored socket, and finds the
 * window by comparing each pixel with the known background colour. capture gives the picture that
 * shown then scans. A failed or timed-out screenshot gives a null image, and shown on a null image
 * gives an empty rectangle.
 */
#include "acceptance/WaylandDesktop.h"

#include "acceptance/AppUnderTest.h"
#include "acceptance/ScreenImage.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace vexa::acceptance {

WaylandDesktop::WaylandDesktop(QString socket, QColor background)
    : socket_(std::move(socket)), background_(std::move(background))
{
}

QImage WaylandDesktop::capture() const
{
    // The screenshooter writes "wayland-screenshot-<time>.png" into its working folder.
    QTemporaryDir folder;
    QProcess shooter;
    // The system environment is kept, and WAYLAND_DISPLAY is replaced so the screenshooter reads
    // the test compositor.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket_);
    shooter.setProcessEnvironment(environment);
    shooter.setWorkingDirectory(folder.path());
    shooter.start(QStringLiteral("weston-screenshooter"), {});
    // The shooter gets patienceMs to finish; a timeout or nonzero exit code gives a null image.
    if (!shooter.waitForFinished(patienceMs) || shooter.exitCode() != 0) {
        return {};
    }
    const QStringList files = QDir(folder.path()).entryList({QStringLiteral("*.png")}, QDir::Files);
    // The temporary folder is new, so its only picture is this run's; the image is loaded before
    // the folder is removed at the end of scope.
    return files.isEmpty() ? QImage() : QImage(QDir(folder.path()).filePath(files.front()));
}

QRect WaylandDesktop::shown(const QImage& screen) const
{
    int left = screen.width();
    int top = screen.height();
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            // A pixel counts as shown when any channel differs from the background by more than 2.
            if (!ScreenImage::near(screen.pixel(x, y), background_, 2)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // right stays −1 only when no pixel differed, for example on a blank or null screen.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace vexa::acceptance
