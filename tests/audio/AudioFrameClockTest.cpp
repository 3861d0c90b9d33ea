/*
 * Tests AudioFrameClock, which counts the frame intervals (0.1 s each) elapsed since a deadline
 * and moves the deadline forward. The cases pin down a tolerance of about a microsecond before a
 * deadline, a cap of 10 frames per call, and how the deadline jumps past now after a stall.
 */
#include "audio/AudioFrameClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexa {
namespace {

// Without a deadline nothing is due; a NaN or infinite time returns 0 and leaves the deadline
// untouched.
TEST(AudioFrameClock, ReturnsNothingWithoutDeadlineOrForNonFiniteTimes)
{
    AudioFrameClock idle;
    for (double now : {0.0, 5.0, 1e12, -3.0}) {
        EXPECT_EQ(idle.framesDue(now), 0) << now;
    }
    EXPECT_EQ(idle.nextDeadline(), std::nullopt);

    AudioFrameClock clock;
    clock.setNextDeadline(5.0);
    for (double now : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(clock.framesDue(now), 0) << now;
        EXPECT_EQ(clock.nextDeadline(), 5.0);
    }
}

TEST(AudioFrameClock, CountsElapsedFramesFromTheDeadline)
{
    struct Case {
        const char* name;
        double deadline;
        double now;
        int frames;
        double nextDeadline;
    };
    // Traced from the cases: 5.34 against 5.0 gives floor(0.34/0.1)+1 = 4 frames and a deadline of
    // 5.4. At 7.0 against 5.3, 18 are due; only 10 are returned, and the deadline becomes 7.1, the
    // first one after now.
    const Case cases[] = {
        {"half a microsecond early still counts", 5.0, 5.0 - 0.0000005, 1, 5.1},
        {"ten milliseconds early does not", 5.0, 4.99, 0, 5.0},
        {"exactly at the deadline", 5.0, 5.0, 1, 5.1},
        {"3.4 intervals late", 5.0, 5.34, 4, 5.4},
        {"worked example", 5.0, 5.25, 3, 5.3},
        {"a long stall is capped, the deadline still passes now", 5.3, 7.0, 10, 7.1},
        {"a five-second stall", 2.0, 7.05, 10, 7.1},
    };
    for (const Case& each : cases) {
        AudioFrameClock clock;
        clock.setNextDeadline(each.deadline);
        EXPECT_EQ(clock.framesDue(each.now), each.frames) << each.name;
        ASSERT_TRUE(clock.nextDeadline()) << each.name;
        EXPECT_NEAR(*clock.nextDeadline(), each.nextDeadline, 1e-9) << each.name;
    }
}

// After a stall capped at 10 frames, the deadline lies less than one interval past now, so the
// missed frames are dropped rather than paid out later, and the next due time yields exactly 1.
TEST(AudioFrameClock, AfterAStallTheNextTickYieldsOneFrame)
{
    AudioFrameClock clock;
    clock.setNextDeadline(10.1);
    EXPECT_EQ(clock.framesDue(15.1), 10);
    ASSERT_TRUE(clock.nextDeadline());
    EXPECT_GT(*clock.nextDeadline(), 15.1);
    EXPECT_LE(*clock.nextDeadline(), 15.1 + 0.1 + 1e-9);
    EXPECT_EQ(clock.framesDue(*clock.nextDeadline()), 1);
}

TEST(AudioFrameClock, StaysLockedToRealTimeWhateverTheTickJitter)
{
    // Ticks that come early, late and very late over ten seconds still yield exactly one frame per
    // elapsed interval.
    AudioFrameClock clock;
    clock.setNextDeadline(0.1);
    int total = 0;
    double now = 0;
    // The jitter repeats every 8 ticks. The last tick (100, jitter[4] = 0) reads 10.0, so exactly
    // floor(10.000001/0.1) = 100 frames must have been returned; the 1e-6 matches the clock's
    // tolerance.
    const double jitter[] = {0.0, 0.013, -0.004, 0.07, 0.0, 0.21, -0.002, 0.0};
    for (int tick = 1; tick <= 100; ++tick) {
        now = tick * 0.1 + jitter[tick % 8];
        total += clock.framesDue(now);
    }
    EXPECT_EQ(total, static_cast<int>(std::floor((now + 0.000001) / 0.1)));
}

} // namespace
} // namespace vexa
