#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

typedef struct _XDisplay Display;

namespace vexa::acceptance {

// One X display as a window manager and a person see it: the client windows and their EWMH state, the
// pixels on the screen, and input through the XTest extension (xdotool), the way a user's devices
// reach the server.
class XDesktop {
public:
    using Window = unsigned long;

    // `display` is ":N". Check `connected()` before anything else.
    explicit XDesktop(QString display);
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    bool connected() const { return display_ != nullptr; }
    const QString& name() const { return name_; }
    // A compositing manager owns the selection _NET_WM_CM_S0.
    bool compositing() const;

    // Managed windows from bottom to top (_NET_CLIENT_LIST_STACKING).
    std::vector<Window> stacking() const;
    // The window the window manager has given the keyboard to (_NET_ACTIVE_WINDOW), if any.
    std::optional<Window> activeWindow() const;
    // The managed windows of one process (_NET_WM_PID), bottom to top.
    std::vector<Window> windowsOf(qint64 pid) const;
    std::optional<Window> transientFor(Window window) const;
    QString title(Window window) const;
    // The names of the atoms in _NET_WM_STATE, such as "_NET_WM_STATE_ABOVE".
    QStringList state(Window window) const;
    bool viewable(Window window) const;
    // The client area in root coordinates (without the frame the window manager draws).
    QRect geometry(Window window) const;
    // Left, right, top and bottom of the frame the window manager draws (_NET_FRAME_EXTENTS).
    std::array<long, 4> frameExtents(Window window) const;

    // What the screen shows in `area` (root coordinates), read from the server: with a compositing
    // manager that is the composited picture, translucency included.
    QImage capture(const QRect& area) const;

    // A window of one colour over the whole screen, below every other window, that notes the clicks it
    // receives: what lies under the application. 0 when it could not be made.
    Window createBackdrop(const QColor& colour);
    void destroyWindow(Window window);
    // Whether `window` received a button press since the last call (the server delivered a click to it).
    bool receivedClick(Window window);
    // The top-level window the server gives the pointer to at its current position: the child of the
    // root that holds the pointer, input shapes taken into account.
    std::optional<Window> topLevelUnderPointer() const;
    // Lays a plain window of `colour` over the whole screen, below every other window, so that what a
    // translucent window lets through is known. It goes with this connection.
    bool coverBackground(const QColor& colour);

    // Input through XTest. Points are in root coordinates.
    bool click(QPoint point) const;
    bool movePointer(QPoint point) const;
    bool wheelUp(QPoint point, int notches) const;
    bool key(const QString& keys) const;
    // Asks for a new size of the client area, as a user dragging the window's edge does.
    bool resize(Window window, QSize size) const;
    bool type(const QString& text) const;

private:
    unsigned long atom(const char* name) const;
    std::vector<unsigned long> cardinals(Window window, const char* property, unsigned long type) const;
    bool xdotool(const QStringList& arguments) const;

    QString name_;
    Display* display_ = nullptr;
};

} // namespace vexa::acceptance
