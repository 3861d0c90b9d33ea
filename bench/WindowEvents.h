#pragma once

#include <QSize>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>

typedef struct _XDisplay Display;

namespace vexa::bench {

// What an X server tells an onlooker about the top-level windows of one process: when each is mapped,
// resized and drawn into. "Drawn" is the DAMAGE extension's report that the server received pixels for
// the window (Qt's backing store flushing a paint), so it is what the screen shows, read from the
// server rather than from inside the application. Times are this process's steady clock at the moment
// the event is read.
class WindowEvents {
public:
    using Clock = std::chrono::steady_clock;

    struct Event {
        enum class Kind { mapped, resized, drawn };
        Kind kind;
        Clock::time_point at;
        // The window's size when it happened.
        QSize size;
    };

    // `display` is ":N". Watches for new top-level windows from now on: construct it before the
    // process whose windows are followed starts. Check `connected()` before anything else.
    explicit WindowEvents(const QString& display);
    ~WindowEvents();
    WindowEvents(const WindowEvents&) = delete;
    WindowEvents& operator=(const WindowEvents&) = delete;

    bool connected() const { return display_ != nullptr && damageEventBase_ >= 0; }

    // Hands every event of the top-level windows of `pid` to `enough`, in the order the server sent
    // them, until `enough` returns true (then true) or `patience` passes (then false).
    bool follow(pid_t pid, const std::function<bool(const Event&)>& enough, std::chrono::milliseconds patience);

    // Windows whose first drawing may have come before the watch on them began (the process was faster
    // than this onlooker): their first "drawn" can be late. Counted over all runs.
    int missedStarts() const { return missedStarts_; }

private:
    struct Tracked {
        unsigned long damage = 0;
        QSize size;
        bool mapped = false;
        // _NET_WM_PID once read; 0 until the client set it.
        pid_t pid = 0;
    };

    void track(unsigned long window, QSize size);
    pid_t ownerOf(unsigned long window, Tracked& tracked);

    Display* display_ = nullptr;
    int damageEventBase_ = -1;
    unsigned long pidAtom_ = 0;
    std::map<unsigned long, Tracked> windows_;
    int missedStarts_ = 0;
};

} // namespace vexa::bench
