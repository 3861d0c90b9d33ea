#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace vexa {

class SubtitleModel;

// What the desktop asks of the running application, from a second launch, the menu entry's actions,
// a shortcut or another program on the bus: bring the window up, start or stop the live session,
// show or hide the window, let the pointer through it. A start goes through the billing notice like
// the start button; asked while signed out, it waits until the user is signed in.
class DesktopControl : public QObject {
    Q_OBJECT

public:
    explicit DesktopControl(SubtitleModel& model, QObject* parent = nullptr);

    void setWindow(QWidget* window) { window_ = window; }
    // Whether the actions reach this process from outside its window (its name on the session bus).
    // Click-through is offered only then: the pointer could never turn it off again.
    void setReachable(bool reachable);
    bool reachable() const { return reachable_; }

    // Shows the window, restored and raised, and asks for the keyboard.
    void activate();
    // One of "start", "stop", "toggle-window", "click-through"; anything else does nothing.
    void perform(const QString& action);
    // A start asked for while no start was possible yet (signed out, or signing in).
    bool startPending() const { return startPending_; }

private:
    void requestStart();
    void startIfPossible();
    void toggleWindow();
    void toggleClickThrough();
    void dropClickThroughIfUnreachable();

    SubtitleModel& model_;
    QPointer<QWidget> window_;
    bool reachable_ = false;
    bool startPending_ = false;
};

} // namespace vexa
