#pragma once

#include "audio/AudioFrameClock.h"
#include "audio/UptimeClock.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>

namespace vexa {

// Paces frame production on the capture thread: a 100 ms repeating timer asks the `AudioFrameClock`
// at every tick and calls the handler with the number of frames due (1 to 10).
//
// Threads: the scheduler belongs to the thread it was created on (the capture thread, which must run
// an event loop). `start` and `stop` must be called on that thread; the timer and the handler run there
// too. No lock is used: the generation, replaced on every start and stop, is what makes `stop` final —
// a tick queued before `stop` finds a different generation and does nothing.
class AudioFrameScheduler : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(int frames)>;

    // The timer starts this much after the first deadline's countdown, so that its ticks land just after
    // the deadlines rather than a hair before them: the platform timer keeps whole milliseconds, and a
    // tick that came early would find no frame due and leave it to the next tick, 100 ms late.
    static constexpr std::chrono::milliseconds tickPhaseMargin{2};

    explicit AudioFrameScheduler(UptimeClock uptime = systemUptime, double interval = AudioFrameClock::frameInterval,
                                 QObject* parent = nullptr);
    ~AudioFrameScheduler() override;

    // Starts (or restarts) pacing: the first frame is due one interval from now.
    void start(Handler handler);
    // No handler call happens after this returns, not even for ticks already queued.
    void stop();

    bool isRunning() const { return timer_ != nullptr; }
    const AudioFrameClock& clock() const { return clock_; }

private:
    void tick(const QUuid& generation, const Handler& handler);

    UptimeClock uptime_;
    AudioFrameClock clock_;
    QTimer* timer_ = nullptr;
    QUuid generation_;
};

} // namespace vexa
