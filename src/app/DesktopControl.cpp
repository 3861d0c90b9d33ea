#include "app/DesktopControl.h"

#include "session/SubtitleModel.h"

#include <QGuiApplication>

namespace vexa {

DesktopControl::DesktopControl(SubtitleModel& model, QObject* parent) : QObject(parent), model_(model)
{
    // A pending start goes ahead as soon as a session is there and no sign-in is still busy.
    connect(&model_, &SubtitleModel::sessionChanged, this, &DesktopControl::startIfPossible);
    connect(&model_, &SubtitleModel::busyChanged, this, &DesktopControl::startIfPossible);
    // Signed out there is no caption window to let the pointer through.
    connect(&model_, &SubtitleModel::sessionChanged, this, [this] {
        if (!model_.session() && model_.clickThrough()) {
            model_.setClickThrough(false);
        }
    });
}

void DesktopControl::setReachable(bool reachable)
{
    reachable_ = reachable;
    dropClickThroughIfUnreachable();
}

void DesktopControl::activate()
{
    if (!window_) {
        return;
    }
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void DesktopControl::perform(const QString& action)
{
    if (action == QStringLiteral("start")) {
        requestStart();
    } else if (action == QStringLiteral("stop")) {
        startPending_ = false;
        if (model_.active() && !model_.busy()) {
            auto task = model_.stop();
        } else if (model_.billingConfirmation()) {
            // Asked to stop before the start was confirmed: the notice goes, nothing starts.
            model_.setBillingConfirmation(false);
        }
    } else if (action == QStringLiteral("toggle-window")) {
        toggleWindow();
    } else if (action == QStringLiteral("click-through")) {
        toggleClickThrough();
    }
}

void DesktopControl::requestStart()
{
    // The billing notice needs the window.
    activate();
    if (model_.active() || model_.billingConfirmation()) {
        return;
    }
    startPending_ = true;
    startIfPossible();
}

void DesktopControl::startIfPossible()
{
    if (!startPending_ || !model_.session() || model_.busy()) {
        return;
    }
    startPending_ = false;
    model_.requestStart();
}

void DesktopControl::toggleWindow()
{
    if (!window_) {
        return;
    }
    if (window_->isVisible() && !window_->isMinimized()) {
        // On X11 minimised rather than hidden: showing a hidden window that is kept above others makes
        // a new native window, which loses its translucency there. On Wayland a client cannot bring a
        // minimised window back, but a hidden one it can.
        if (QGuiApplication::platformName() == QStringLiteral("wayland")) {
            window_->hide();
        } else {
            window_->showMinimized();
        }
    } else {
        activate();
    }
}

void DesktopControl::toggleClickThrough()
{
    if (model_.clickThrough()) {
        model_.setClickThrough(false);
        return;
    }
    // Only where the way back is there: the action reaches this process, and there is a caption window
    // on the screen to see through.
    if (reachable_ && model_.session() && window_ && window_->isVisible()) {
        model_.setClickThrough(true);
    }
}

void DesktopControl::dropClickThroughIfUnreachable()
{
    if (!reachable_ && model_.clickThrough()) {
        model_.setClickThrough(false);
    }
}

} // namespace vexa
