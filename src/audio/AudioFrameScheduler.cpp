#include "audio/AudioFrameScheduler.h"

#include <QThread>

#include <cmath>

namespace vexa {

AudioFrameScheduler::AudioFrameScheduler(UptimeClock uptime, double interval, QObject* parent)
    : QObject(parent), uptime_(std::move(uptime)), clock_(interval), generation_(QUuid::createUuid())
{
}

AudioFrameScheduler::~AudioFrameScheduler()
{
    // The timer is a child and dies with us; queued ticks hold only a guarded pointer and find us gone.
}

void AudioFrameScheduler::start(Handler handler)
{
    Q_ASSERT(QThread::currentThread() == thread());
    stop();
    const QUuid generation = QUuid::createUuid();
    generation_ = generation;
    clock_.setNextDeadline(uptime_() + clock_.interval());

    timer_ = new QTimer(this);
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(static_cast<int>(std::lround(clock_.interval() * 1000)));
    QPointer<AudioFrameScheduler> self(this);
    connect(timer_, &QTimer::timeout, this, [self, generation, handler] {
        if (!self) {
            return;
        }
        // Frames are built in a task of their own, as every other piece of work on the capture thread,
        // so that a `stop` already queued ahead of it wins.
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, handler] {
                if (self) {
                    self->tick(generation, handler);
                }
            },
            Qt::QueuedConnection);
    });
    // The repeating timer keeps the phase of its first start (each timeout is the previous one plus the
    // interval), so delaying that start once sets every tick just after its deadline.
    QTimer* timer = timer_;
    QTimer::singleShot(tickPhaseMargin, Qt::PreciseTimer, timer, [timer] { timer->start(); });
}

void AudioFrameScheduler::stop()
{
    Q_ASSERT(QThread::currentThread() == thread());
    generation_ = QUuid::createUuid();
    if (timer_) {
        delete timer_;
        timer_ = nullptr;
    }
    clock_.setNextDeadline(std::nullopt);
}

void AudioFrameScheduler::tick(const QUuid& generation, const Handler& handler)
{
    if (!timer_ || generation != generation_) {
        return;
    }
    const int frames = clock_.framesDue(uptime_());
    if (frames > 0) {
        handler(frames);
    }
}

} // namespace vexa
