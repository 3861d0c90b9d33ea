#pragma once

#include <QWidget>

class QDialog;

namespace vexa {

// Where an alert appears. On X11 it is a window of its own, which the window manager keeps over the
// window it belongs to. A Wayland client cannot place its windows: the compositor puts a new one
// wherever it puts new windows, far from the window it blocks. There the alert is shown inside that
// window instead, centred over a dimmed backdrop that takes every click meant for what lies under it.
class InWindowAlert : public QWidget {
    Q_OBJECT

public:
    // Opens `alert` (window-modal, over its parent's window) the way the platform allows.
    static void open(QDialog* alert);
    // Opens `alert` inside its parent's window whatever the platform.
    static void openInside(QDialog* alert);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    InWindowAlert(QWidget* window, QDialog* alert);
};

} // namespace vexa
