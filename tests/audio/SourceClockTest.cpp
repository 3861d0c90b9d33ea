#include "audio/SourceClock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vexa {
namespace {

// Reports as the server sends them: a few a second at first, then every 1.5 s, each position off by
// up to 5 ms (the source's buffer fills and empties between reports).
template <typename Report> void report(SourceClock& clock, double drift, double from, double until, Report&& each)
{
    double at = from;
    int index = 0;
    while (at < until) {
        const double jitter = 0.005 * std::sin(index * 2.3);
        each(clock, at, 0.01 + (at - from) * (1 + drift) + jitter);
        at += index < 10 ? 0.1 : 1.5;
        ++index;
    }
}

TEST(SourceClock, LearnsTheSourcesRateFromTheServersReportsDespiteTheirJitter)
{
    for (double drift : {0.0, 0.0005, -0.0005, 0.003, -0.003}) {
        SourceClock clock;
        // Before the source starts, the server reports nothing recorded: no rate in that.
        for (double at = 999; at < 1000; at += 0.1) {
            clock.add(at, 0);
        }
        report(clock, drift, 1000, 1000 + SourceClock::minimumSpan - 0.5,
               [](SourceClock& c, double at, double recorded) { c.add(at, recorded); });
        EXPECT_EQ(clock.drift(), 0) << drift << ": not learnt before the reports span long enough";
        report(clock, drift, 1000, 1060, [](SourceClock& c, double at, double recorded) { c.add(at, recorded); });
        // Within 0.02%: far finer than the 0.1% a listener or a recogniser would notice.
        EXPECT_NEAR(clock.drift(), drift, 0.0002) << drift;
    }
}

TEST(SourceClock, StartsOverAfterAJumpAndIgnoresNonsense)
{
    SourceClock clock;
    const auto add = [](SourceClock& c, double at, double recorded) { c.add(at, recorded); };
    report(clock, 0.001, 0, 30, add);
    ASSERT_NEAR(clock.drift(), 0.001, 0.0002);

    // The stream moved: its position jumps by a quarter second; what was learnt no longer holds.
    clock.add(31, 0.01 + 31 * 1.001 + 0.25);
    EXPECT_EQ(clock.drift(), 0);
    report(clock, -0.001, 31, 60,
           [](SourceClock& c, double at, double recorded) { c.add(at, 31 * 1.001 + 0.25 + recorded); });
    EXPECT_NEAR(clock.drift(), -0.001, 0.0002);

    // The server's clock going back starts over too; reports that are not numbers change nothing.
    clock.add(10, 100);
    EXPECT_EQ(clock.drift(), 0);
    clock.add(std::nan(""), 1);
    clock.add(11, INFINITY);
    EXPECT_EQ(clock.drift(), 0);

    // A "rate" 5% off is a fault of the reports, not a clock.
    SourceClock broken;
    report(broken, 0.05, 0, 30, add);
    EXPECT_EQ(broken.drift(), 0);
}

} // namespace
} // namespace vexa
