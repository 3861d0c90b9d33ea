#pragma once

#include "session/AudioCaptureTypes.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace vexa::pulse {

// One sink or source as the sound server describes it. `name` is stable across runs (the device UID of
// the rest of the program), `description` is what the user reads.
struct PulseDevice {
    // A sink plays, a source records.
    bool sink = false;
    std::uint32_t index = 0;
    QString name;
    QString description;
    int channels = 0;
    std::uint32_t rate = 0;
    // Sources only: the source records what a sink plays (a sink monitor), not a capture device.
    bool monitor = false;
    // Sinks only: the source that records what the sink plays.
    QString monitorSource;
};

struct PulseServerInfo {
    QString defaultSink;   // empty: the server has no default sink
    QString defaultSource; // empty: the server has no default source
};

// Something changed on the server (from the subscription) or the connection was lost.
enum class PulseEvent { sourceChanged, sinkChanged, serverChanged, connectionLost };

// One connection to the sound server, with its own threaded mainloop (the "PulseAudio mainloop
// thread"). Every server call is checked; a failing one throws `AudioCaptureTypes::Failure::hardware`
// with the server's error code (or `microphonePermission` where the server refuses access and the
// caller asked for that mapping).
//
// Threads: the query functions block the calling thread until the server answers, the connection
// fails or `replyTimeout` passes (a server that hangs answers nothing, and libpulse itself would wait
// half a minute); they may be called from any thread except the mainloop thread. A wait that runs out
// throws `hardware` with the server's time-out code. The event handler runs on the mainloop thread
// with the mainloop lock held: it must not block and must not call back into the context.
class PulseContext {
public:
    using Failure = AudioCaptureTypes::Failure;
    using EventHandler = std::function<void(PulseEvent)>;

    // Server error codes the rest of the audio code needs to tell apart.
    static const std::int32_t accessDenied;
    static const std::int32_t connectionTerminated;
    static const std::int32_t timedOut;

    // How long one wait for the server (connecting, one query, a stream becoming ready) may take. A
    // server under load answers within milliseconds; one that takes this long is taken as hung.
    static constexpr std::chrono::milliseconds defaultReplyTimeout{5000};

    // Connects to `server` (empty: the server the environment names, never an automatically spawned one)
    // and waits until the connection is ready.
    explicit PulseContext(const QString& server = {}, std::chrono::milliseconds replyTimeout = defaultReplyTimeout);
    ~PulseContext();
    PulseContext(const PulseContext&) = delete;
    PulseContext& operator=(const PulseContext&) = delete;

    bool isConnected() const;

    PulseServerInfo serverInfo();
    std::vector<PulseDevice> sources();
    std::vector<PulseDevice> sinks();
    std::optional<PulseDevice> source(const QString& name);
    std::optional<PulseDevice> sink(const QString& name);

    // Subscribes to source, sink and server changes; also told when the connection is lost. An empty
    // handler unsubscribes. Once this returns, the previous handler is not called again.
    void setEventHandler(EventHandler handler);

    // For the adapter's streams: the mainloop, the context, and the lock every stream call needs.
    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    pa_context* context() const { return context_; }
    class Lock {
    public:
        explicit Lock(const PulseContext& owner);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };
    // With the lock held: waits for `operation` to complete (or the connection to fail) and releases
    // it. A null operation, or one cut short by a lost connection or the time-out, throws.
    void await(pa_operation* operation);
    // With the lock held: waits on the mainloop until `done` holds or the connection fails; false when
    // `replyTimeout` passed first.
    bool waitUntil(const std::function<bool()>& done);
    // With the lock held: the failure for the context's last error.
    Failure lastFailure() const;
    // The kernel's id of the mainloop thread (where stream data arrives), known once the connection
    // has reported its first state; 0 before.
    int mainloopThreadId() const { return mainloopThread_; }

private:
    friend struct PulseContextCallbacks;

    void close();
    void notify(PulseEvent event);

    std::chrono::milliseconds replyTimeout_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    EventHandler eventHandler_;
    bool disconnecting_ = false;
    bool subscribed_ = false;
    std::atomic<int> mainloopThread_{0};
};

} // namespace vexa::pulse
