#pragma once

#include <QString>

#include <chrono>

namespace vexa {

// Real-time scheduling for the threads that carry audio (the sound server connection's mainloop
// thread, where buffers arrive and are converted, and the capture thread, where frames are cut): on a
// busy machine an ordinary thread may wait tens of milliseconds for a core; a real-time one runs as
// soon as its audio is there.
//
// Desktops hand out real-time priority through the RealtimeKit D-Bus service on the system bus
// (org.freedesktop.RealtimeKit1), which grants it to ordinary users within limits: a low priority and
// a cap on the processor time a real-time thread may use without sleeping (RLIMIT_RTTIME, which the
// process must set first). Without the service, the thread asks the kernel itself, which only a
// privileged process may; failing both, it stays an ordinary thread and capture works as before.
// Real-time threads are not inherited by children (SCHED_RESET_ON_FORK).
class RealtimePriority {
public:
    enum class Outcome { realtimeKit, kernel, unavailable };

    // The priority asked for: low, like the sound server's own clients, below the server itself.
    static constexpr int priority = 5;
    // How long the service may take to answer.
    static constexpr std::chrono::milliseconds replyTimeout{1000};
    // The processor time a real-time thread of ours may use without sleeping before the kernel
    // signals it, where the service sets no lower cap: our audio threads sleep every few milliseconds.
    static constexpr std::chrono::microseconds realtimeBudget{200000};

    // Makes the thread with kernel id `thread` (of this process) real-time. Blocks for at most
    // `replyTimeout`; call it off the audio threads themselves.
    static Outcome raise(int thread, const QString& service = QStringLiteral("org.freedesktop.RealtimeKit1"));
};

} // namespace vexa
