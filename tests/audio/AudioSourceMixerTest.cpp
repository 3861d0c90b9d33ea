#include "audio/AudioSourceMixer.h"

#include "audio/AudioCapture.h"

#include "PulseTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>

namespace vexa {
namespace {

using Source = AudioSourceMixer::Source;
using test::samplesOf;

constexpr std::size_t frame = AudioSourceMixer::frameSamples;
constexpr std::size_t cushion = AudioSourceMixer::defaultCushion;

std::vector<std::int16_t> repeated(std::int16_t value, std::size_t count)
{
    return std::vector<std::int16_t>(count, value);
}

// 0, 1, 2, … from `first`: a signal in which every sample says where it came from.
std::vector<std::int16_t> ramp(std::size_t count, std::size_t first = 0)
{
    std::vector<std::int16_t> samples(count);
    for (std::size_t index = 0; index < count; ++index) {
        samples[index] = static_cast<std::int16_t>((first + index) % 30000);
    }
    return samples;
}

std::vector<std::int16_t> cycle(const std::vector<std::int16_t>& pattern, std::size_t count)
{
    std::vector<std::int16_t> samples(count);
    for (std::size_t index = 0; index < count; ++index) {
        samples[index] = pattern.empty() ? 0 : pattern[index % pattern.size()];
    }
    return samples;
}

TEST(AudioSourceMixer, MixesEachSourceIntoFullFrames)
{
    struct Case {
        const char* name;
        Source source;
        std::vector<std::int16_t> mic;
        std::vector<std::int16_t> sys;
        std::vector<std::int16_t> expected; // repeated over the frame
    };
    const Case cases[] = {
        {"microphone only", Source::microphone, {5, -6, 7}, {9, 9, 9, 9}, {5, -6, 7}},
        {"system only", Source::system, {5, -6, 7}, {9, 9, 9, 9}, {9}},
        {"both, averaged toward zero",
         Source::both,
         {-3, 3, -32768, 32767, 100},
         {0, 0, -32768, 32767, -101},
         {-1, 1, -32768, 32767, 0}},
        {"both, with only the microphone delivering", Source::both, {-3, 7, 1000, 5, 5}, {}, {-1, 3, 500, 2, 2}},
    };
    for (const Case& each : cases) {
        AudioSourceMixer mixer(each.source);
        mixer.setRunning(true);
        // Exactly a frame and its cushion: the first frame is the oldest frame of each source.
        mixer.append(cycle(each.mic, frame + cushion), true);
        if (!each.sys.empty()) {
            mixer.append(cycle(each.sys, frame + cushion), false);
        }
        const QByteArray bytes = mixer.nextFrame();
        ASSERT_EQ(bytes.size(), 3200) << each.name;
        EXPECT_EQ(samplesOf(bytes), cycle(each.expected, frame)) << each.name;
    }
}

TEST(AudioSourceMixer, CushionsEachSourceWhenItStartsAndAfterItRanDry)
{
    AudioSourceMixer mixer(Source::microphone);
    mixer.setRunning(true);
    // Nothing yet: silence, and nothing is held back.
    EXPECT_EQ(samplesOf(mixer.nextFrame()), repeated(0, frame));

    // A first piece smaller than a frame and its cushion: silence goes before it, so that the frame
    // after it still finds a whole frame.
    mixer.append(ramp(1000, 1), true);
    auto expected = repeated(0, frame + cushion - 1000);
    const auto first = ramp(1000, 1);
    expected.insert(expected.end(), first.begin(), first.end());
    const QByteArray firstFrame = mixer.nextFrame();
    mixer.append(ramp(frame, 1001), true);
    const auto out = samplesOf(std::vector<QByteArray>{firstFrame, mixer.nextFrame()});
    const auto more = ramp(frame, 1001);
    expected.insert(expected.end(), more.begin(), more.end());
    expected.resize(2 * frame);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(mixer.microphoneBuffered(), cushion);

    // Running dry: what is there, then zeros at the frame's end; when it delivers again it is
    // cushioned anew.
    const std::size_t left = mixer.microphoneBuffered();
    auto dry = samplesOf(mixer.nextFrame());
    EXPECT_EQ(std::count(dry.begin(), dry.end(), 0), static_cast<long>(frame - left));
    EXPECT_EQ(dry[frame - 1], 0);
    mixer.append(ramp(200, 5000), true);
    const auto again = samplesOf(mixer.nextFrame());
    // Silence before the 200 new samples makes up a frame and its cushion.
    auto cushioned = repeated(0, frame + cushion - 200);
    const auto fresh = ramp(200, 5000);
    cushioned.insert(cushioned.end(), fresh.begin(), fresh.end());
    cushioned.resize(frame);
    EXPECT_EQ(again, cushioned);
    EXPECT_EQ(mixer.microphoneBuffered(), cushion);
}

TEST(AudioSourceMixer, DropsABacklogWhenItFirstCutsAFrame)
{
    AudioSourceMixer mixer(Source::system);
    mixer.setRunning(true);
    mixer.append(ramp(5000), false);
    // The newest frame and cushion stay; the older audio would only be a standing delay.
    EXPECT_EQ(samplesOf(mixer.nextFrame()), ramp(frame, 5000 - frame - cushion));
    EXPECT_EQ(mixer.systemBuffered(), cushion);
}

TEST(AudioSourceMixer, APieceLaterThanTheCushionHoldsOnlyTheFrameItCompletes)
{
    // 10 ms pieces that arrive up to two pieces early or late against the frame ticks. A frame that is
    // not ready waits for the late piece, as the capture does: only when its piece is later than the
    // cushion, and only for as many pieces as that. Every frame after the first is whole, and the
    // signal comes out in order without a gap.
    constexpr std::size_t piece = 160;
    constexpr long cushionPieces = static_cast<long>(cushion / piece);
    AudioSourceMixer mixer(Source::microphone);
    mixer.setRunning(true);
    std::size_t delivered = 0;
    const auto deliver = [&] {
        mixer.append(ramp(piece, delivered), true);
        delivered += piece;
    };
    std::vector<std::int16_t> out;
    const int wobble[] = {0, 2, -1, 1, -2, 2, 0, -2, 1, 2};
    for (int tick = 0; tick < 200; ++tick) {
        // By this tick the pieces up to (tick + 1) × 10, give or take two, have arrived.
        const long due = (tick + 1) * 10 + wobble[tick % 10];
        while (static_cast<long>(delivered / piece) < due) {
            deliver();
        }
        long waited = 0;
        while (!mixer.frameReady()) {
            deliver();
            ++waited;
        }
        EXPECT_EQ(waited, std::max(0L, -(wobble[tick % 10] + cushionPieces))) << "tick " << tick;
        const auto samples = samplesOf(mixer.nextFrame());
        out.insert(out.end(), samples.begin(), samples.end());
    }
    const auto start = std::find_if(out.begin(), out.end(), [](std::int16_t sample) { return sample != 0; });
    ASSERT_NE(start, out.end());
    EXPECT_LT(start - out.begin(), static_cast<long>(frame)); // silence only before the first sample
    std::vector<std::int16_t> heard(start, out.end());
    EXPECT_EQ(heard, ramp(heard.size(), 1));
}

TEST(AudioSourceMixer, AsksTheConverterToKeepTheLevelAtTheCushion)
{
    struct Case {
        const char* name;
        std::size_t perFrame; // samples delivered per frame: the source's clock against ours
        int sign;             // of the correction it asks for after a while
    };
    const Case cases[] = {
        {"on time", frame, 0},
        {"fast by 1%", frame + 16, -1},
        {"slow by 1%", frame - 16, 1},
    };
    for (const Case& each : cases) {
        AudioSourceMixer mixer(Source::microphone);
        mixer.setRunning(true);
        mixer.append(repeated(100, frame + cushion), true);
        for (int tick = 0; tick < 20; ++tick) {
            mixer.nextFrame();
            mixer.append(repeated(100, each.perFrame), true);
        }
        const double correction = mixer.rateCorrection(true);
        if (each.sign == 0) {
            EXPECT_EQ(correction, 0) << each.name;
        } else {
            EXPECT_GT(correction * each.sign, 0.0) << each.name;
        }
        EXPECT_EQ(mixer.rateCorrection(false), 0) << each.name;
    }
}

TEST(AudioSourceMixer, ADriftingSourceClockIsFollowedWithoutGapsOrABacklog)
{
    // Ten minutes of a source whose clock runs off ours, in 10 ms pieces (of its clock) that land just
    // after a tick when they complete a frame; its converter follows the mixer's rate correction. A
    // frame that is not ready waits for the next piece, as the capture does. Device crystals are off
    // by up to a few hundredths of a percent; a sound server that matches rates by itself by up to a
    // few tenths.
    struct Case {
        const char* name;
        double drift;      // how much faster the source's clock runs than ours
        double waitsUntil; // seconds: a slow source makes frames wait while the control learns it
    };
    const Case cases[] = {
        {"crystal fast by 0.01%", 0.0001, 0}, {"crystal slow by 0.01%", -0.0001, 0},
        {"crystal fast by 0.05%", 0.0005, 0}, {"crystal slow by 0.05%", -0.0005, 30},
        {"server fast by 0.3%", 0.003, 0},    {"server slow by 0.3%", -0.003, 60},
    };
    constexpr double piece = 0.01;
    constexpr double tickInterval = 0.1;
    constexpr int ticks = 6000;
    for (const Case& each : cases) {
        AudioSourceMixer mixer(Source::microphone);
        mixer.setRunning(true);
        std::size_t delivered = 0;
        double owed = 0;
        // Ends of the source's pieces on our clock: the first lands 0.5 ms after the first tick.
        double nextPiece = piece + 0.0005;
        const auto deliver = [&] {
            owed += 160 * (1 + each.drift) * (1 + mixer.rateCorrection(true));
            const auto count = static_cast<std::size_t>(owed);
            owed -= static_cast<double>(count);
            mixer.append(ramp(count, delivered + 1), true);
            delivered += count;
            nextPiece += piece / (1 + each.drift);
        };
        std::vector<std::int16_t> out;
        int waits = 0;
        double lastWait = 0;
        std::size_t mostLeft = 0;
        for (int tick = 1; tick <= ticks; ++tick) {
            const double now = tick * tickInterval;
            while (nextPiece <= now) {
                deliver();
            }
            int late = 0;
            double heldUntil = now;
            while (!mixer.frameReady()) {
                heldUntil = nextPiece;
                deliver();
                ++late;
            }
            if (late > 0) {
                ++waits;
                lastWait = now;
            }
            // Well within the capture's grace for a late source, so nothing would be padded.
            EXPECT_LE(late * piece, 0.5 * std::chrono::duration<double>(AudioCapture::lateSourceGrace).count())
                << each.name << " at " << now << " s";
            const auto samples = samplesOf(mixer.nextFrame(static_cast<std::size_t>((heldUntil - now) * 16000)));
            out.insert(out.end(), samples.begin(), samples.end());
            if (tick > ticks - 600) {
                mostLeft = std::max(mostLeft, mixer.microphoneBuffered());
            }
        }
        // Silence only before the first samples, then every sample once, in order: nothing padded,
        // nothing dropped.
        const auto start = std::find_if(out.begin(), out.end(), [](std::int16_t sample) { return sample != 0; });
        ASSERT_NE(start, out.end()) << each.name;
        std::vector<std::int16_t> heard(start, out.end());
        EXPECT_TRUE(heard == ramp(heard.size(), 1)) << each.name;
        // In the last minute the level stays near the cushion: no delay has built up.
        EXPECT_LE(mostLeft, cushion + AudioSourceMixer::backlogSlack) << each.name;
        // Frames wait for the source only while the control learns the drift.
        EXPECT_LE(lastWait, each.waitsUntil) << each.name << ": " << waits << " frames waited";
    }
}

TEST(AudioSourceMixer, CutsAStandingBacklogBackToTheCushion)
{
    AudioSourceMixer mixer(Source::microphone);
    mixer.setRunning(true);
    mixer.append(ramp(frame + cushion), true);
    // A burst after a stall leaves a backlog of 100 ms that no wobble explains.
    mixer.nextFrame();
    mixer.append(ramp(frame), true);
    mixer.append(ramp(frame), true);
    for (std::size_t tick = 0; tick < 2 * AudioSourceMixer::backlogWindow; ++tick) {
        mixer.nextFrame();
        mixer.append(ramp(frame), true);
    }
    EXPECT_LE(mixer.microphoneBuffered(), frame + cushion + AudioSourceMixer::backlogSlack);
}

TEST(AudioSourceMixer, KeepsAtMostOneSecondPerSourceDroppingTheOldest)
{
    AudioSourceMixer mixer(Source::microphone);
    mixer.setRunning(true);
    mixer.append(ramp(20000), true);
    EXPECT_EQ(mixer.microphoneBuffered(), 16000u);
}

TEST(AudioSourceMixer, FlushEmitsWhatIsBufferedInFramesOfAtMost1600)
{
    AudioSourceMixer mixer(Source::microphone);
    mixer.setRunning(true);
    mixer.append(repeated(11, 2500), true);
    const auto frames = mixer.flushFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].size(), 3200);
    EXPECT_EQ(frames[1].size(), 1800);
    EXPECT_EQ(samplesOf(frames[1]), repeated(11, 900));
    EXPECT_TRUE(mixer.flushFrames().empty());

    // With both, the longer buffer sets the length and the shorter is padded with zeros.
    AudioSourceMixer both(Source::both);
    both.setRunning(true);
    both.append(repeated(10, 300), true);
    both.append(repeated(-10, 100), false);
    const auto mixed = both.flushFrames();
    ASSERT_EQ(mixed.size(), 1u);
    auto expected = repeated(0, 100);
    expected.resize(300, 5);
    EXPECT_EQ(samplesOf(mixed[0]), expected);
}

TEST(AudioSourceMixer, IgnoresBuffersWhileNotRunningAndReportsActivityOtherwise)
{
    struct Activity {
        Source source;
        std::size_t samples;
        int peak;
        bool operator==(const Activity&) const = default;
    };
    std::vector<Activity> activity;
    AudioSourceMixer mixer(Source::both);
    mixer.onSourceActivity = [&activity](Source source, std::size_t samples, int peak) {
        activity.push_back({source, samples, peak});
    };

    mixer.append(repeated(100, 50), true); // before capture runs
    EXPECT_EQ(mixer.microphoneBuffered(), 0u);

    mixer.setRunning(true);
    mixer.append(std::vector<std::int16_t>{3, -32768, 9}, false);
    mixer.append(std::vector<std::int16_t>{-200, 150}, true);
    mixer.append({}, true);

    mixer.setRunning(false); // interrupted
    mixer.append(repeated(7, 10), true);

    EXPECT_EQ(activity, (std::vector<Activity>{{Source::system, 3, 32768}, {Source::microphone, 2, 200}}));
    EXPECT_EQ(mixer.microphoneBuffered(), 2u);
    EXPECT_EQ(mixer.systemBuffered(), 3u);
}

} // namespace
} // namespace vexa
