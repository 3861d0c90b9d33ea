#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>

class QWidget;

namespace vexa {

// Gives a window its icon once its first frame is on the screen. On X11 the icon goes to the window
// manager as pixels at four sizes, and rendering a scalable icon that often costs the GUI thread
// several milliseconds that the first frame does not need: the window manager shows the icon in the
// task bar and switcher, where it appears a frame later. A window that is already exposed gets it at
// once. Owned by the window.
class DeferredWindowIcon : public QObject {
    Q_OBJECT

public:
    // `window` is a top-level widget; call this before or right after it is shown.
    static void set(QWidget* window, const QIcon& icon);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DeferredWindowIcon(QWidget* window, const QIcon& icon);
    void watch();
    void apply();

    QPointer<QWidget> window_;
    QIcon icon_;
    bool scheduled_ = false;
};

} // namespace vexa
