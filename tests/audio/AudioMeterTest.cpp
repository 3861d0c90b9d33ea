/*
 * Tests the meter chain: a frame's peak level taken from 16-bit samples, the one-second window of
 * peak candidates, decibel text, and AudioMeter, which records levels only while running and
 * publishes the window's current peak. Time comes from a hand-set variable, so expiry is tested
 * exactly; the last test uses a real 10 ms ticker.
 */
#include "audio/AudioMeter.h"
#include "audio/AudioPeakWindow.h"

#include <QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <limits>

namespace vexa {
namespace {

// Writes each value as signed 16-bit little-endian PCM: the int16 then uint16 cast keeps the
// two's-complement bits, so -32768 becomes bytes 0x00, 0x80.
QByteArray frameOf(std::initializer_list<int> samples)
{
    QByteArray bytes;
    for (int sample : samples) {
        const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(sample));
        bytes.append(static_cast<char>(raw & 0xff));
        bytes.append(static_cast<char>(raw >> 8));
    }
    return bytes;
}

TEST(AudioPeakWindow, MeasuresTheLargestMagnitudeOfAFrame)
{
    EXPECT_EQ(AudioPeakWindow::level(frameOf({0, 0, 0})), 0.0);
    // Magnitude is divided by 32768, so -32768 reads exactly 1.0 and 32767 reads just under it.
    EXPECT_EQ(AudioPeakWindow::level(frameOf({12, -32768, 5})), 1.0);
    EXPECT_EQ(AudioPeakWindow::level(frameOf({32767})), 32767 / 32768.0);
    EXPECT_EQ(AudioPeakWindow::level(frameOf({-16384, 100})), 0.5);
    EXPECT_EQ(AudioPeakWindow::level(QByteArray()), 0.0);
    // A single byte is not a whole sample, so there is nothing to measure.
    EXPECT_EQ(AudioPeakWindow::level(QByteArray(1, '\x7f')), 0.0);
    // Three bytes: only the first sample counts, the odd byte is not half a sample.
    QByteArray three = frameOf({16384});
    three.append('\x7f');
    EXPECT_EQ(AudioPeakWindow::level(three), 0.5);
}

TEST(AudioPeakWindow, KeepsDescendingCandidatesOfTheLastSecond)
{
    using Peak = AudioPeakWindow::Peak;
    // Only descending levels are kept: 0.5 drops the earlier 0.2, while 0.3 stays behind it as the
    // next peak once 0.5 expires.
    AudioPeakWindow window;
    window.add(0.2, 10.0);
    window.add(0.5, 10.1);
    window.add(0.3, 10.2);
    EXPECT_EQ(window.peaks(), (std::deque<Peak>{{10.1, 0.5}, {10.2, 0.3}}));

    // An equal level replaces the last entry with the newer time.
    window.add(0.3, 10.4);
    EXPECT_EQ(window.peaks(), (std::deque<Peak>{{10.1, 0.5}, {10.4, 0.3}}));

    // Entries one second old or more leave when something is added.
    window.add(0.1, 11.1);
    EXPECT_EQ(window.peaks(), (std::deque<Peak>{{10.4, 0.3}, {11.1, 0.1}}));

    AudioPeakWindow clamped;
    // Levels are clamped to [0, 1]; negative, NaN and -infinity values are stored as 0.0.
    clamped.add(1.7, 0.0);
    EXPECT_EQ(clamped.current(), 1.0);
    for (double bad : {-0.4, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
        AudioPeakWindow window2;
        window2.add(bad, 0.0);
        EXPECT_EQ(window2.peaks(), (std::deque<Peak>{{0.0, 0.0}})) << bad;
    }
}

TEST(AudioMeter, FormatsDecibels)
{
    // Whole decibels of 20·log10(level): 0.5 gives -6.02, shown "-6"; 0.05 gives "-26"; 0.99 gives
    // "0". Levels above 1 also show "0", and zero, negative or NaN show minus infinity.
    const std::pair<double, const char*> cases[] = {
        {1.0, "0"},
        {0.5, "-6"},
        {0.001, "-60"},
        {0.99, "0"},
        {1.5, "0"},
        {0.1, "-20"},
        {0.0, "\u2212\u221E"},
        {-0.5, "\u2212\u221E"},
        {std::numeric_limits<double>::quiet_NaN(), "\u2212\u221E"},
        {0.05, "-26"},
        {0.0316, "-30"},
    };
    for (const auto& [level, text] : cases) {
        EXPECT_EQ(AudioMeter::decibelsText(level), QString::fromUtf8(text)) << level;
    }
}

TEST(AudioMeter, ShowsThePeakOfTheLastSecondWhileRunning)
{
    double now = 50.0;
    AudioMeter meter([&now] { return now; });
    QSignalSpy changes(&meter, &AudioMeter::levelChanged);

    // Stopped: producers' frames are not recorded.
    meter.record(0.9, now);
    EXPECT_EQ(meter.level(), 0.0);
    EXPECT_TRUE(meter.peaks().peaks().empty());

    meter.start();
    EXPECT_TRUE(meter.isRunning());
    const int afterStart = static_cast<int>(changes.count());
    EXPECT_GE(afterStart, 1); // refreshed at once
    meter.record(0.2, 50.0);
    meter.record(0.5, 50.1);
    meter.record(0.3, 50.2);
    EXPECT_EQ(meter.level(), 0.5);
    EXPECT_EQ(meter.decibelsText(), QStringLiteral("-6"));
    // Every assignment is published, equal or not.
    EXPECT_EQ(changes.count(), afterStart + 3);

    // At 51.09 the 0.5 from 50.1 is 0.99 s old and stays; at 51.1 it is one second old and leaves,
    // so 0.3 from 50.2 is the peak; at 51.2 that leaves too and the level is 0.
    now = 51.09;
    meter.refresh();
    EXPECT_EQ(meter.level(), 0.5);
    now = 51.1;
    meter.refresh();
    EXPECT_EQ(meter.level(), 0.3);
    now = 51.2;
    meter.refresh();
    EXPECT_EQ(meter.level(), 0.0);

    meter.record(0.7, 51.2);
    // Stopping clears the level and the window; a record after stop is ignored.
    meter.stop();
    EXPECT_FALSE(meter.isRunning());
    EXPECT_EQ(meter.level(), 0.0);
    EXPECT_EQ(meter.decibelsText(), QStringLiteral("\u2212\u221E"));
    EXPECT_TRUE(meter.peaks().peaks().empty());
    meter.record(0.7, 51.3);
    EXPECT_EQ(meter.level(), 0.0);
}

TEST(AudioMeter, TheTickerLetsTheLevelFallWithoutNewFrames)
{
    double now = 5.0;
    // A 10 ms ticker. Now is 1.5 s past the recorded 0.8, so the level can reach 0 only through
    // the ticker's refresh, not through new frames.
    AudioMeter meter([&now] { return now; }, std::chrono::milliseconds(10));
    meter.start();
    meter.record(0.8, 5.0);
    EXPECT_EQ(meter.level(), 0.8);
    // Only the ticker refreshes from here on.
    now = 6.5;
    EXPECT_TRUE(QTest::qWaitFor([&] { return meter.level() == 0.0; }, 5000));
}

} // namespace
} // namespace vexa
