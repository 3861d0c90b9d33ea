#include "ui/WindowConfiguration.h"

#include "ui/kit/DesktopTheme.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace vexa {

WindowConfiguration::WindowConfiguration(QWidget* host) : QObject(host), host_(host) {}

void WindowConfiguration::configure(const Inputs& inputs)
{
    inputs_ = inputs;
    if (scheduled_) {
        return;
    }
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        apply();
    });
}

void WindowConfiguration::apply()
{
    if (!host_ || !host_->window() || host_->window() == host_) {
        // Not hosted in a window yet; the next update configures it.
        return;
    }
    QWidget* window = host_->window();
    const bool wasVisible = window->isVisible();

    // Level, title bar and window buttons are window flags; changing them re-creates the native
    // window, so they are only touched when they differ.
    Qt::WindowFlags flags = window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, inputs_.pinned);
    flags.setFlag(Qt::FramelessWindowHint, inputs_.minimal);
    const bool translucencyChanges = window->testAttribute(Qt::WA_TranslucentBackground) != inputs_.transparent;
    window->setAttribute(Qt::WA_TranslucentBackground, inputs_.transparent);
    if (flags != window->windowFlags() || translucencyChanges) {
        window->setWindowFlags(flags);
    }
    window->setAttribute(Qt::WA_NoSystemBackground, inputs_.transparent);
    window->setAutoFillBackground(!inputs_.transparent);
    // The palette stays opaque even for a translucent window: sheets and alerts inherit it.
    QPalette colours = window->palette();
    colours.setColor(QPalette::Window, DesktopTheme::background());
    window->setPalette(colours);
    window->setWindowTitle(inputs_.title);
    if (wasVisible && !window->isVisible()) {
        window->show();
    }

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

} // namespace vexa
