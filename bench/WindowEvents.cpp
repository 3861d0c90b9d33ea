/*
 * Watches an X server for the top-level windows of one process and reports when each is mapped,
 * resized and drawn into. The constructor opens the display, checks for the DAMAGE extension and
 * asks for creation events on the root window. Inside `follow`, each new top-level window is
 * passed to `track`, which selects its structure events and attaches a damage object to it.
 * `follow` then updates the shared `windows_` map from map, unmap, configure and damage events,
 * and hands an `Event` to the caller's predicate only when `ownerOf` reads the process's pid from
 * the window's `_NET_WM_PID`.
 */
#include "WindowEvents.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>

#include <optional>

namespace vexa::bench {
namespace {

// Windows come and go while they are watched (Qt creates and drops helper windows): a request about
// one that is already gone fails, and that is no reason to end the benchmark.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

WindowEvents::WindowEvents(const QString& display)
{
    display_ = XOpenDisplay(display.toLocal8Bit().constData());
    if (!display_) {
        return;
    }
    // The handler is process-wide. Returning 0 makes Xlib drop each failed request instead of
    // using its default handler, which ends the process.
    XSetErrorHandler(ignoreErrors);
    int errorBase = 0;
    // On failure `damageEventBase_` stays at -1, so `connected()` reports false even though
    // `display_` is open.
    if (!XDamageQueryExtension(display_, &damageEventBase_, &errorBase)) {
        damageEventBase_ = -1;
        return;
    }
    int major = 1;
    int minor = 1;
    XDamageQueryVersion(display_, &major, &minor);
    pidAtom_ = XInternAtom(display_, "_NET_WM_PID", False);
    // New top-level windows are announced on the root window, before their owner can map them.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    // The root selection must reach the server before the constructor returns, or a window created
    // by a process started right afterwards could go unseen.
    XSync(display_, False);
}

WindowEvents::~WindowEvents()
{
    if (display_) {
        XCloseDisplay(display_);
    }
}

void WindowEvents::track(unsigned long window, QSize size)
{
    // `operator[]` adds a default entry for a new id. An id still present keeps its old `pid` and
    // `mapped` values.
    Tracked& tracked = windows_[window];
    tracked.size = size;
    // Structure events come both here and through the root's substructure selection, so `follow`
    // keeps only the copy whose `event` field equals the window.
    XSelectInput(display_, window, StructureNotifyMask);
    // `XDamageReportNonEmpty` sends one notify when the damage region goes from empty to
    // non-empty. Nothing more arrives until `follow` subtracts the region.
    tracked.damage = XDamageCreate(display_, window, XDamageReportNonEmpty);
    // The owner maps a window only after the window manager answered its request, which leaves this
    // onlooker time to start watching; should the owner still have been faster, say so.
    XWindowAttributes attributes{};
    // A window that is already viewable never produces a MapNotify here, so it is marked mapped at
    // once. Its later damage then still counts as "drawn".
    if (XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable) {
        tracked.mapped = true;
        ++missedStarts_;
    }
}

pid_t WindowEvents::ownerOf(unsigned long window, Tracked& tracked)
{
    // A cached pid of 0 means the property has not been read successfully yet, so each call reads
    // it again until the client has set it.
    if (tracked.pid != 0) {
        return tracked.pid;
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, pidAtom_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &remaining,
                           &data) == Success &&
        data) {
        if (type == XA_CARDINAL && format == 32 && items == 1) {
            // For format 32, Xlib hands back each item as a C `long` in memory, which is why the
            // data is read as `unsigned long` and not as a 32-bit value.
            tracked.pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        }
        XFree(data);
    }
    return tracked.pid;
}

bool WindowEvents::follow(pid_t pid, const std::function<bool(const Event&)>& enough,
                          std::chrono::milliseconds patience)
{
    // The deadline covers the whole call, not each wait for an event.
    const Clock::time_point deadline = Clock::now() + patience;
    const int connection = ConnectionNumber(display_);
    while (true) {
        // Events already buffered by Xlib do not make the socket readable, so the queue is drained
        // before `poll` is called.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            const Clock::time_point at = Clock::now();
            std::optional<Event> seen;
            unsigned long window = 0;
            // Only direct children of the root that are not override-redirect (such as menus) are
            // tracked. Creation itself is never reported.
            if (event.type == CreateNotify && event.xcreatewindow.parent == DefaultRootWindow(display_) &&
                !event.xcreatewindow.override_redirect) {
                track(event.xcreatewindow.window, QSize(event.xcreatewindow.width, event.xcreatewindow.height));
                continue;
            }
            if (event.type == DestroyNotify && event.xdestroywindow.event == event.xdestroywindow.window) {
                // The server frees the window's damage object with it.
                windows_.erase(event.xdestroywindow.window);
                continue;
            }
            if (event.type == MapNotify && event.xmap.event == event.xmap.window) {
                window = event.xmap.window;
                if (auto found = windows_.find(window); found != windows_.end()) {
                    found->second.mapped = true;
                    seen = Event{Event::Kind::mapped, at, found->second.size};
                }
            } else if (event.type == UnmapNotify && event.xunmap.event == event.xunmap.window) {
                if (auto found = windows_.find(event.xunmap.window); found != windows_.end()) {
                    found->second.mapped = false;
                }
            } else if (event.type == ConfigureNotify && event.xconfigure.event == event.xconfigure.window) {
                window = event.xconfigure.window;
                if (auto found = windows_.find(window); found != windows_.end()) {
                    const QSize size(event.xconfigure.width, event.xconfigure.height);
                    // A ConfigureNotify that only moves or restacks the window keeps its size. For
                    // example, 800x600 moved elsewhere is still 800x600, so no "resized" is
                    // reported.
                    if (size != found->second.size) {
                        found->second.size = size;
                        seen = Event{Event::Kind::resized, at, size};
                    }
                }
            } else if (event.type == damageEventBase_ + XDamageNotify) {
                const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
                // Re-arms the report for the next drawing.
                XDamageSubtract(display_, damage.damage, None, None);
                window = damage.drawable;
                // Damage on an unmapped window is ignored; only drawing while mapped counts as
                // "drawn".
                if (auto found = windows_.find(window); found != windows_.end() && found->second.mapped) {
                    seen = Event{Event::Kind::drawn, at, found->second.size};
                }
            }
            if (!seen) {
                continue;
            }
            // `seen` is set only for a window found in `windows_`, so `found` is valid here.
            auto found = windows_.find(window);
            // The pid is checked only for windows that produced an event. The predicate never sees
            // events from other processes.
            if (ownerOf(window, found->second) == pid && enough(*seen)) {
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd ready{connection, POLLIN, 0};
        // The return value of `poll` is not used: after a wakeup or a timeout, the loop checks
        // `XPending` and the deadline again.
        poll(&ready, 1, static_cast<int>(left.count()));
    }
}

} // namespace vexa::bench
