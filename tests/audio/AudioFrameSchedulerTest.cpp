#include "audio/AudioFrameScheduler.h"

#include <QCoreApplication>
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
    // The real timer and clock: every call comes on this thread, and at each call the frames handed
    // out so far are exactly the intervals elapsed since start.
    AudioFrameScheduler scheduler;
    const double startedAt = systemUptime();
    int total = 0;
    int calls = 0;
    bool everyCountConsistent = true;
    scheduler.start([&](int frames) {
        ++calls;
        total += frames;
        const double elapsed = systemUptime() - startedAt;
        const int expected = static_cast<int>(std::floor((elapsed + 0.000001) / 0.1));
        // The clock is read a moment before this line, so `expected` may already include one more.
        everyCountConsistent = everyCountConsistent && (total == expected || total + 1 == expected) &&
                               QThread::currentThread() == scheduler.thread();
    });
    QTest::qWait(650);
    scheduler.stop();
    const int callsAtStop = calls;
    QTest::qWait(250);
    EXPECT_GE(total, 1);
    EXPECT_TRUE(everyCountConsistent);
    EXPECT_EQ(calls, callsAtStop);
}

} // namespace
} // namespace vexa
