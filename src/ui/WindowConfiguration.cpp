#include "ui/WindowConfiguration.h"

#include "ui/kit/DesktopTheme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace vexa {

WindowConfiguration::WindowConfiguration(QWidget* host) : QObject(host), host_(host) {}

void WindowConfiguration::configure(const Inputs& inputs)
{
    inputs_ = inputs;
    if (scheduled_) {
        return;
    }
    scheduled_ = true;
    QTimer::singleShot(0, this, &WindowConfiguration::applyPending);
}

void WindowConfiguration::applyPending()
{
    if (!scheduled_) {
        return;
    }
    scheduled_ = false;
    apply();
}

void WindowConfiguration::prepare(QWidget* window)
{
    window->setAttribute(Qt::WA_TranslucentBackground);
}

void WindowConfiguration::apply()
{
    if (!host_ || !host_->window() || host_->window() == host_) {
        // Not hosted in a window yet; the next update configures it.
        return;
    }
    QWidget* window = host_->window();
    if (!window->testAttribute(Qt::WA_WState_Created)) {
        // Still time to choose translucency for a window nobody prepared.
        prepare(window);
    }

    // Level, title bar and window buttons are window flags. QWidget::setWindowFlags re-creates the
    // native window: the new one is unmapped, on X11 never painted again once translucent, and shown
    // above the sheets and alerts it owns. The platform window takes the new flags in place instead.
    Qt::WindowFlags flags = window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, inputs_.pinned);
    flags.setFlag(Qt::FramelessWindowHint, inputs_.minimal);
    flags.setFlag(Qt::WindowTransparentForInput, inputs_.clickThrough);
    const bool pointerTakenBack =
        window->windowFlags().testFlag(Qt::WindowTransparentForInput) && !inputs_.clickThrough;
    if (flags != window->windowFlags()) {
        if (QWindow* native = window->windowHandle()) {
            window->overrideWindowFlags(flags);
            native->setFlags(flags);
        } else {
            window->setWindowFlags(flags);
        }
    }
    letPointerThrough(window, inputs_.clickThrough);
    if (pointerTakenBack && window->windowHandle() && QGuiApplication::platformName() != QStringLiteral("wayland")) {
        inputShapeSize_ = window->windowHandle()->size();
    }
    followStrip(window);
    // The window itself is always translucent; "transparent" decides whether its background is filled.
    window->setAttribute(Qt::WA_NoSystemBackground, inputs_.transparent);
    window->setAutoFillBackground(!inputs_.transparent);
    // The palette stays opaque even for a translucent window: sheets and alerts inherit it.
    QPalette colours = window->palette();
    colours.setColor(QPalette::Window, DesktopTheme::background());
    window->setPalette(colours);
    window->setWindowTitle(inputs_.title);
    window->update();

    if (loggedIn_ != inputs_.loggedIn) {
        loggedIn_ = inputs_.loggedIn;
        window->resize(inputs_.loggedIn ? loggedInSize : loggedOutSize);
        if (QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
            const QRect available = screen->availableGeometry();
            window->move(available.center() - QPoint(window->width() / 2, window->height() / 2));
        }
    }
    Q_EMIT configured();
}

void WindowConfiguration::letPointerThrough(QWidget* window, bool through)
{
    // On X11 the flag alone empties the window's input shape. Wayland clients of this Qt leave the
    // input region alone for the flag; the native window's mask is the input region there, and one that
    // lies outside the surface leaves nothing of it to the pointer. (On X11 the mask would cut the
    // picture too, so it is only used on Wayland.)
    QWindow* native = window->windowHandle();
    if (!native || QGuiApplication::platformName() != QStringLiteral("wayland")) {
        return;
    }
    const QRegion mask = through ? QRegion(-2, -2, 1, 1) : QRegion();
    if (native->mask() != mask) {
        native->setMask(mask);
    }
}

void WindowConfiguration::followStrip(QWidget* window)
{
    if (watched_ != window) {
        if (watched_) {
            watched_->removeEventFilter(this);
        }
        watched_ = window;
        window->installEventFilter(this);
    }
    if (inputs_.minimal == inStrip_) {
        return;
    }
    inStrip_ = inputs_.minimal;
    if (inStrip_) {
        beforeStrip_ = window->geometry();
        if (inputs_.stripGeometry) {
            window->setGeometry(*inputs_.stripGeometry);
        }
    } else {
        Q_EMIT stripLeft(window->geometry());
        if (beforeStrip_.isValid()) {
            window->setGeometry(beforeStrip_);
        }
    }
}

void WindowConfiguration::coverGrownWindow()
{
    // Taking the pointer back on X11 gives the window an input shape of the size it has at that
    // moment, which does not grow with it: a larger window would let the pointer through where it
    // grew. Letting it through and taking it back once more gives the shape the window's new size.
    QWindow* native = watched_ ? watched_->windowHandle() : nullptr;
    if (!inputShapeSize_ || !native || inputs_.clickThrough) {
        return;
    }
    const QSize size = native->size();
    if (size.width() <= inputShapeSize_->width() && size.height() <= inputShapeSize_->height()) {
        return;
    }
    const Qt::WindowFlags flags = native->flags();
    native->setFlags(flags | Qt::WindowTransparentForInput);
    native->setFlags(flags);
    inputShapeSize_ = size;
}

bool WindowConfiguration::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == watched_ && event->type() == QEvent::Resize) {
        coverGrownWindow();
    }
    // The application ends with its window, strip or not: the strip's place is kept then too.
    if (watched == watched_ && event->type() == QEvent::Close && inStrip_) {
        Q_EMIT stripLeft(watched_->geometry());
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vexa
