/*
 * Reads an X test display the way a window manager publishes it and the way the screen shows it,
 * and sends input by running xdotool against the same display name. The constructor installs a
 * process-wide error handler and opens one Xlib connection. The X queries all go through that
 * connection, so callers check connected() first. Most window-manager reads go through cardinals,
 * which fetches a 32-bit property of a window into a vector. Reads that depend on earlier requests
 * call XSync first. Each input gesture is a separate xdotool process, and it succeeds only on a
 * normal exit with code 0.
 */
#include "acceptance/XDesktop.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vexa::acceptance {

namespace {

// Windows come and go while the test looks at them (an alert closes between listing and reading
// it); Xlib's default handler would end the test process for that. Every call checks its result.
int ignoreErrors(Display*, XErrorEvent*)
{
    // Returning 0 tells Xlib the error has been dealt with, so the process goes on and the failing
    // call's own result is left for the caller to test.
    return 0;
}

} // namespace

XDesktop::XDesktop(QString display) : name_(std::move(display))
{
    // The handler is global to the process, not tied to one connection. Setting it before
    // XOpenDisplay also covers errors from the connection's first requests.
    XSetErrorHandler(ignoreErrors);
    // The temporary QByteArray lives until the end of this statement, which is long enough for
    // XOpenDisplay to read the name. A failed open leaves display_ null.
    display_ = XOpenDisplay(name_.toLocal8Bit().constData());
}

XDesktop::~XDesktop()
{
    // A failed open leaves display_ null, and XCloseDisplay is only called on a real connection.
    // Closing it also removes the windows this connection created with coverBackground and
    // createBackdrop.
    if (display_) {
        XCloseDisplay(display_);
    }
}

unsigned long XDesktop::atom(const char* name) const
{
    // With only_if_exists False, the server creates the atom if it does not know the name yet, so
    // an unknown name still yields an atom rather than None.
    return XInternAtom(display_, name, False);
}

bool XDesktop::compositing() const
{
    // The EWMH compositing selection is per screen. On default screen 0 this asks for the owner of
    // _NET_WM_CM_S0.
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display_));
    return XGetSelectionOwner(display_, atom(selection.constData())) != None;
}

std::vector<unsigned long> XDesktop::cardinals(Window window, const char* property, unsigned long type) const
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    // Reads from offset 0 up to 4096 32-bit units and does not delete the property. A longer
    // property is cut off there, and a property of another type yields no items.
    if (XGetWindowProperty(display_, window, atom(property), 0, 4096, False, type, &actualType, &format, &count,
                           &remaining, &data) == Success &&
        data) {
        // Only format 32 is copied. Data in format 8 or 16 is not laid out as longs, so it returns
        // an empty vector.
        if (format == 32) {
            // Xlib hands 32-bit properties over as longs.
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            values.assign(items, items + count);
        }
        // Freed whether or not it was copied, because Xlib allocated it.
        XFree(data);
    }
    return values;
}

std::vector<XDesktop::Window> XDesktop::stacking() const
{
    // Waits until the server has handled every request this connection has sent so far, then reads
    // the list from the root window.
    XSync(display_, False);
    return cardinals(DefaultRootWindow(display_), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
}

std::optional<XDesktop::Window> XDesktop::activeWindow() const
{
    XSync(display_, False);
    const std::vector<unsigned long> active = cardinals(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // An absent property (empty vector) and a property holding None both mean that no window is
    // active.
    if (active.empty() || active.front() == None) {
        return std::nullopt;
    }
    return active.front();
}

std::vector<XDesktop::Window> XDesktop::windowsOf(qint64 pid) const
{
    std::vector<Window> windows;
    // Keeps the bottom-to-top order of the stacking list. Windows without _NET_WM_PID are skipped.
    for (Window window : stacking()) {
        const std::vector<unsigned long> owner = cardinals(window, "_NET_WM_PID", XA_CARDINAL);
        if (!owner.empty() && static_cast<qint64>(owner.front()) == pid) {
            windows.push_back(window);
        }
    }
    return windows;
}

std::optional<XDesktop::Window> XDesktop::transientFor(Window window) const
{
    ::Window parent = None;
    // A nonzero return means WM_TRANSIENT_FOR exists. A hint that names None is still treated as
    // no parent.
    if (XGetTransientForHint(display_, window, &parent) && parent != None) {
        return parent;
    }
    return std::nullopt;
}

QString XDesktop::title(Window window) const
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    QString text;
    // Asks for up to 1024 32-bit units of UTF8_STRING. In format 8, count is a byte count, which
    // fromUtf8 takes as the length. A title of another type, or a window that is gone, gives an
    // empty string.
    if (XGetWindowProperty(display_, window, atom("_NET_WM_NAME"), 0, 1024, False, atom("UTF8_STRING"), &actualType,
                           &format, &count, &remaining, &data) == Success &&
        data) {
        text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count));
        XFree(data);
    }
    return text;
}

QStringList XDesktop::state(Window window) const
{
    QStringList names;
    for (unsigned long value : cardinals(window, "_NET_WM_STATE", XA_ATOM)) {
        // An atom the server cannot name returns null and is skipped, so the list can be shorter
        // than the property.
        if (char* name = XGetAtomName(display_, value)) {
            names.append(QString::fromLatin1(name));
            XFree(name);
        }
    }
    return names;
}

bool XDesktop::viewable(Window window) const
{
    XWindowAttributes attributes{};
    // IsViewable needs the window and every ancestor mapped. A window whose attributes cannot be
    // read counts as not viewable.
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

QRect XDesktop::geometry(Window window) const
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) {
        return {};
    }
    int x = 0;
    int y = 0;
    ::Window child = None;
    // Translates the window's own origin to root coordinates, which passes through any frame the
    // window manager put around it. For example, a client at (4, 30) inside a frame at (100, 200)
    // gives (104, 230). The attributes' x and y would give only (4, 30).
    if (!XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child)) {
        return {};
    }
    return QRect(x, y, attributes.width, attributes.height);
}

std::array<long, 4> XDesktop::frameExtents(Window window) const
{
    const std::vector<unsigned long> values = cardinals(window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    // -1 marks a side the property does not give. An absent property returns {-1, -1, -1, -1}, and
    // a two-value property fills only left and right.
    std::array<long, 4> extents{-1, -1, -1, -1};
    for (size_t i = 0; i < std::min<size_t>(values.size(), 4); ++i) {
        extents[i] = static_cast<long>(values[i]);
    }
    return extents;
}

bool XDesktop::coverBackground(const QColor& colour)
{
    // The cover takes its size from the root window's attributes.
    const ::Window root = DefaultRootWindow(display_);
    XWindowAttributes screen{};
    if (!XGetWindowAttributes(display_, root, &screen)) {
        return false;
    }
    // Override-redirect: the window manager leaves it alone, so it stays where it is put, at the bottom.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    // A 24-bit TrueColor screen: the pixel is 0xRRGGBB.
    attributes.background_pixel = colour.rgb() & 0xffffffu;
    const ::Window cover =
        XCreateWindow(display_, root, 0, 0, static_cast<unsigned>(screen.width), static_cast<unsigned>(screen.height),
                      0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    if (cover == None) {
        return false;
    }
    XMapWindow(display_, cover);
    // The cover is mapped, then lowered beneath every other child of the root. XSync makes sure
    // the server has done both before the caller captures the screen.
    XLowerWindow(display_, cover);
    XSync(display_, False);
    return true;
}

QImage XDesktop::capture(const QRect& area) const
{
    XSync(display_, False);
    const ::Window root = DefaultRootWindow(display_);
    XWindowAttributes screen{};
    XGetWindowAttributes(display_, root, &screen);
    // Clipping keeps XGetImage inside the root window. For example, QRect(-10, 0, 50, 50) becomes
    // (0, 0, 40, 50). An area wholly off the screen returns a null image.
    const QRect visible = area.intersected(QRect(0, 0, screen.width, screen.height));
    if (visible.isEmpty()) {
        return {};
    }
    XImage* image = XGetImage(display_, root, visible.x(), visible.y(), static_cast<unsigned>(visible.width()),
                              static_cast<unsigned>(visible.height()), AllPlanes, ZPixmap);
    if (!image) {
        return {};
    }
    // Format_RGB32 expects 0xffRRGGBB, so the loop forces the top byte to 0xff on each pixel it
    // copies.
    QImage picture(visible.size(), QImage::Format_RGB32);
    for (int y = 0; y < visible.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < visible.width(); ++x) {
            // A 24-bit TrueColor screen: the pixel is 0xRRGGBB.
            line[x] = static_cast<QRgb>(XGetPixel(image, x, y)) | 0xff000000u;
        }
    }
    // The XImage is released once every pixel has been copied into the QImage.
    XDestroyImage(image);
    return picture;
}

XDesktop::Window XDesktop::createBackdrop(const QColor& colour)
{
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    // Unmanaged, so that the window manager neither frames nor raises it.
    attributes.override_redirect = True;
    // Builds 0xRRGGBB from the channels. For example, red 255, green 128 and blue 0 give 0xff8000.
    attributes.background_pixel = (static_cast<unsigned long>(colour.red()) << 16) |
                                  (static_cast<unsigned long>(colour.green()) << 8) |
                                  static_cast<unsigned long>(colour.blue());
    // Selecting button presses here is what lets receivedClick find them in this connection's
    // event queue.
    attributes.event_mask = ButtonPressMask;
    const Window window = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
                                        DisplayHeight(display_, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    // The failure value 0 is the same as None.
    if (!window) {
        return 0;
    }
    XMapWindow(display_, window);
    XLowerWindow(display_, window);
    XSync(display_, False);
    return window;
}

void XDesktop::destroyWindow(Window window)
{
    XDestroyWindow(display_, window);
    // The sync makes sure the window is gone on the server before the next query.
    XSync(display_, False);
}

bool XDesktop::receivedClick(Window window)
{
    // After the sync, events the server has already produced for this connection are in the local
    // queue. The loop drains every pending press for this window, so several clicks count as one
    // true and the next call starts empty.
    XSync(display_, False);
    XEvent event;
    bool pressed = false;
    while (XCheckWindowEvent(display_, window, ButtonPressMask, &event)) {
        pressed = true;
    }
    return pressed;
}

std::optional<XDesktop::Window> XDesktop::topLevelUnderPointer() const
{
    ::Window root = 0;
    ::Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int x = 0;
    int y = 0;
    unsigned int mask = 0;
    // XQueryPointer returns False when the pointer is on another screen. child is None when the
    // pointer is over the bare root.
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &mask) ||
        child == None) {
        return std::nullopt;
    }
    return child;
}

bool XDesktop::xdotool(const QStringList& arguments) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Overrides DISPLAY so that xdotool acts on this display whatever the test process's own
    // DISPLAY is.
    environment.insert(QStringLiteral("DISPLAY"), name_);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xdotool"), arguments);
    // Waits at most 30 seconds. A timeout, a crash or a nonzero exit code all count as failure.
    return process.waitForFinished(30'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// One xdotool run per gesture: the server handles the move before the click. (No --sync: it waits
// forever when the pointer is already where it is sent.)
bool XDesktop::resize(Window window, QSize size) const
{
    // The window id is passed in decimal, and the size is in pixels.
    return xdotool({QStringLiteral("windowsize"), QString::number(window), QString::number(size.width()),
                    QString::number(size.height())});
}

bool XDesktop::movePointer(QPoint point) const
{
    // Moves to root coordinates only and does not press anything.
    return xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
}

bool XDesktop::click(QPoint point) const
{
    // Button 1 is pressed and released at the point just moved to, in the same run.
    return xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

// --repeat sends `notches` presses of button 4, 30 ms apart, after the pointer has reached the
// point.
bool XDesktop::wheelUp(QPoint point, int notches) const
{
    // Button 4 is one notch of the wheel towards the top.
    return xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                    QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(notches),
                    QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("4")});
}

bool XDesktop::key(const QString& keys) const
{
    // `keys` goes to xdotool as one argument, unchanged.
    return xdotool({QStringLiteral("key"), keys});
}

bool XDesktop::type(const QString& text) const
{
    // Waits 20 ms between typed characters.
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

} // namespace vexa::acceptance
