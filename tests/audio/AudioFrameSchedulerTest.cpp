#include "audio/AudioFrameScheduler.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vexa {
namespace {

// Drives the scheduler's timer by hand: a synthetic timer event makes the timer fire (queueing a
// tick), and delivering posted events runs the queued tick. The clock is a plain variable.
class ManualScheduler : public ::testing::Test {
protected:
    void fireTimer()
    {
        auto* timer = scheduler.findChild<QTimer*>();
        ASSERT_NE(timer, nullptr);
        // The repeating timer itself starts a moment after `start` (see `tickPhaseMargin`).
        ASSERT_TRUE(QTest::qWaitFor([timer] { return timer->isActive(); }, 1000));
        QTimerEvent event(timer->timerId());
        QCoreApplication::sendEvent(timer, &event);
    }
    static void runQueued() { QCoreApplication::sendPostedEvents(); }

    double now = 100.0;
    std::vector<int> calls;
    AudioFrameScheduler scheduler{[this] { return now; }};
};

TEST_F(ManualScheduler, CallsTheHandlerWithTheFramesDue)
{
    scheduler.start([this](int frames) { calls.push_back(frames); });
    ASSERT_TRUE(scheduler.clock().nextDeadline());
    EXPECT_DOUBLE_EQ(*scheduler.clock().nextDeadline(), 100.1);

    now = 100.05; // not due yet: no call at all
    fireTimer();
    runQueued();
    now = 100.1;
    fireTimer();
    runQueued();
    now = 100.43;
    fireTimer();
    runQueued();
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

TEST_F(ManualScheduler, ATickQueuedBeforeStopDoesNothing)
{
    scheduler.start([this](int frames) { calls.push_back(frames); });
    now = 100.2;
    fireTimer();
    scheduler.stop();
    runQueued();
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(scheduler.isRunning());
    EXPECT_EQ(scheduler.clock().nextDeadline(), std::nullopt);
}

TEST_F(ManualScheduler, RestartDropsTheTicksOfTheEarlierStart)
{
    std::vector<int> first;
    scheduler.start([&first](int frames) { first.push_back(frames); });
    now = 100.3;
    fireTimer(); // queued for the first start

    now = 200.0;
    scheduler.start([this](int frames) { calls.push_back(frames); });
    EXPECT_DOUBLE_EQ(*scheduler.clock().nextDeadline(), 200.1);
    runQueued();
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(calls.empty());

    now = 200.1;
    fireTimer();
    runQueued();
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(calls, std::vector<int>{1});
}

TEST(AudioFrameScheduler, DestroyingARunningSchedulerSilencesIt)
{
    double now = 1.0;
    int calls = 0;
    auto* scheduler = new AudioFrameScheduler([&now] { return now; });
    scheduler->start([&calls](int) { ++calls; });
    now = 2.0;
    auto* timer = scheduler->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([timer] { return timer->isActive(); }, 1000));
    QTimerEvent event(timer->timerId());
    QCoreApplication::sendEvent(timer, &event);
    delete scheduler;
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(calls, 0);
}

TEST(AudioFrameScheduler, PacesInRealTimeOnItsThread)
{
    // The real timer and the monotonic clock; every reading the scheduler takes is kept: one when it
    // starts (the first deadline), then one per tick of its timer.
    constexpr double interval = AudioFrameClock::frameInterval;
    std::vector<double> readings;
    AudioFrameScheduler scheduler([&readings] {
        readings.push_back(systemUptime());
        return readings.back();
    });
    struct Call {
        double at;
        int frames;
        bool onItsThread;
    };
    std::vector<Call> calls;
    int handedOut = 0;
    scheduler.start([&](int frames) {
        calls.push_back({readings.back(), frames, QThread::currentThread() == scheduler.thread()});
        handedOut += frames;
    });
    ASSERT_EQ(readings.size(), 1u);
    const double startedAt = readings.front();
    // Two seconds of frames; the patience only ends a run whose timer never fires.
    constexpr int wanted = 20;
    ASSERT_TRUE(QTest::qWaitFor([&] { return handedOut >= wanted; }, 60000)) << handedOut << " frames";
    scheduler.stop();
    const std::size_t callsAtStop = calls.size();
    const std::size_t readingsAtStop = readings.size();

    // Each call hands out exactly the frames that fell due since the previous one, on the scheduler's
    // thread: however late a tick came, the frames so far are the whole intervals elapsed at its reading.
    int total = 0;
    for (const Call& call : calls) {
        EXPECT_TRUE(call.onItsThread);
        EXPECT_GE(call.frames, 1);
        EXPECT_LE(call.frames, AudioFrameClock::maxFramesPerCall);
        total += call.frames;
        EXPECT_EQ(total, static_cast<int>(std::floor((call.at - startedAt + AudioFrameClock::deadlineTolerance) / interval)))
            << "at " << call.at - startedAt << " s";
    }

    // The timer ticks once per interval. Never more often: a faster timer would show here. And it
    // misses a tick only when its thread stalls for a whole interval, which a loaded machine does now
    // and then but not for a third of the ticks: a timer at half the pace (or slower) would show here.
    const auto ticks = static_cast<double>(readingsAtStop - 1);
    const double intervals = (readings[readingsAtStop - 1] - startedAt) / interval;
    EXPECT_LE(ticks, intervals + 1);
    EXPECT_GE(ticks, 0.7 * intervals);

    // Stopped for good: three more intervals bring no tick and no call.
    QTest::qWait(static_cast<int>(std::lround(3 * interval * 1000)));
    EXPECT_EQ(calls.size(), callsAtStop);
    EXPECT_EQ(readings.size(), readingsAtStop);
}

} // namespace
} // namespace vexa
