#include "audio/AudioSourceMixer.h"

#include "PulseTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>

namespace vexa {
namespace {

using Source = AudioSourceMixer::Source;
using test::samplesOf;

constexpr std::size_t frame = AudioSourceMixer::frameSamples;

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
        mixer.append(cycle(each.mic, frame), true);
        if (!each.sys.empty()) {
            mixer.append(cycle(each.sys, frame), false);
        }
        ASSERT_TRUE(mixer.frameReady()) << each.name;
        const QByteArray bytes = mixer.nextFrame();
        ASSERT_EQ(bytes.size(), 3200) << each.name;
        EXPECT_EQ(samplesOf(bytes), cycle(each.expected, frame)) << each.name;
    }
}

TEST(AudioSourceMixer, EverySampleLeavesOnceAndInOrderHoweverLateItArrives)
{
    // 10 ms pieces of each source in bursts of every size, as a loaded machine delivers them: one
    // piece, a few at once, half a second at once, the two sources out of step. Frames are cut whenever
    // they are ready, as the capture does: every sample leaves exactly once, in order, nothing padded.
    constexpr std::size_t piece = 160;
    const std::size_t bursts[] = {1, 3, 1, 1, 50, 2, 7, 1, 30, 1, 1, 4};
    struct Case {
        const char* name;
        Source source;
    };
    for (const Case& each :
         {Case{"microphone", Source::microphone}, Case{"system", Source::system}, Case{"both", Source::both}}) {
        AudioSourceMixer mixer(each.source);
        mixer.setRunning(true);
        std::size_t micDelivered = 0;
        std::size_t sysDelivered = 0;
        std::vector<std::int16_t> out;
        const auto cut = [&] {
            while (mixer.frameReady()) {
                const auto samples = samplesOf(mixer.nextFrame());
                out.insert(out.end(), samples.begin(), samples.end());
            }
        };
        for (std::size_t round = 0; round < 60; ++round) {
            const std::size_t mic = bursts[round % std::size(bursts)];
            const std::size_t sys = bursts[(round + 5) % std::size(bursts)];
            if (each.source != Source::system) {
                for (std::size_t count = 0; count < mic; ++count, micDelivered += piece) {
                    mixer.append(ramp(piece, micDelivered), true);
                    cut();
                }
            }
            if (each.source != Source::microphone) {
                // The system source carries the same ramp shifted by 1,000: the mix shows its offset.
                for (std::size_t count = 0; count < sys; ++count, sysDelivered += piece) {
                    mixer.append(ramp(piece, sysDelivered + 1000), false);
                    cut();
                }
            }
        }
        std::vector<std::int16_t> expected;
        const std::size_t delivered = each.source == Source::both     ? std::min(micDelivered, sysDelivered)
                                      : each.source == Source::system ? sysDelivered
                                                                      : micDelivered;
        const auto mic = ramp(delivered);
        const auto sys = ramp(delivered, 1000);
        for (std::size_t index = 0; index < delivered; ++index) {
            expected.push_back(each.source == Source::microphone ? mic[index]
                               : each.source == Source::system
                                   ? sys[index]
                                   : static_cast<std::int16_t>((mic[index] + sys[index]) / 2));
        }
        expected.resize(delivered / frame * frame);
        EXPECT_TRUE(out == expected) << each.name << ": " << out.size() << " samples out of " << expected.size();
        EXPECT_EQ(mixer.rateCorrection(true), 0) << each.name;
    }
}

TEST(AudioSourceMixer, AStoppedSourceOfAMixIsSilentOnlyForItsHoleAndLinedUpWhenItReturns)
{
    AudioSourceMixer mixer(Source::both);
    mixer.setRunning(true);
    // Nothing delivered yet: no frame, nothing to wait for.
    EXPECT_FALSE(mixer.frameReady());
    mixer.append(repeated(100, frame), true);
    // Only the microphone has delivered: the system source is not waited for.
    ASSERT_TRUE(mixer.frameReady());
    EXPECT_EQ(samplesOf(mixer.nextFrame()), repeated(50, frame));

    // The system source joins, then falls behind: the frame waits for it.
    mixer.append(repeated(100, frame / 2), true);
    mixer.append(repeated(300, frame / 2), false);
    mixer.append(repeated(100, frame / 2), true);
    EXPECT_FALSE(mixer.frameReady());
    mixer.append(repeated(300, frame / 2), false);
    ASSERT_TRUE(mixer.frameReady());
    EXPECT_EQ(samplesOf(mixer.nextFrame()), repeated(200, frame));

    // The system source stops with half a frame delivered: what it delivered leaves, then silence.
    mixer.append(repeated(300, frame / 2), false);
    mixer.markStalled(false);
    EXPECT_FALSE(mixer.isLive(false));
    mixer.append(repeated(100, 2 * frame), true);
    auto expected = repeated(200, frame / 2);
    expected.resize(frame, 50);
    ASSERT_TRUE(mixer.frameReady());
    EXPECT_EQ(samplesOf(mixer.nextFrame()), expected);

    // It returns with half a frame while a frame of the microphone waits: the two newest samples line
    // up, silence fills the rest of its hole.
    mixer.append(repeated(300, frame / 2), false);
    EXPECT_TRUE(mixer.isLive(false));
    EXPECT_EQ(mixer.systemBuffered(), frame);
    ASSERT_TRUE(mixer.frameReady());
    expected = repeated(50, frame / 2);
    expected.resize(frame, 200);
    EXPECT_EQ(samplesOf(mixer.nextFrame()), expected);
    mixer.append(repeated(100, frame), true);
    mixer.append(repeated(300, frame), false);
    EXPECT_EQ(samplesOf(mixer.nextFrame()), repeated(200, frame));
}

TEST(AudioSourceMixer, TheSystemSourceOfAMixFollowsTheMicrophonesClock)
{
    // A single source is never resampled, whatever its clock.
    for (Source single : {Source::microphone, Source::system}) {
        AudioSourceMixer mixer(single);
        mixer.setSourceDrift(0.003, -0.002);
        EXPECT_EQ(mixer.rateCorrection(true), 0);
        EXPECT_EQ(mixer.rateCorrection(false), 0);
    }
    AudioSourceMixer mixer(Source::both);
    mixer.setRunning(true);
    mixer.setSourceDrift(0.0003, -0.0002);
    EXPECT_EQ(mixer.rateCorrection(true), 0);
    EXPECT_NEAR(mixer.rateCorrection(false), 1.0003 / 0.9998 - 1, 1e-9);

    // A standing offset between the buffers (the system source 100 ms ahead) pulls it back slowly,
    // never by more than the pull's limit.
    mixer.setSourceDrift(0, 0);
    mixer.append(repeated(1, frame), true);
    mixer.append(repeated(1, 2 * frame), false);
    for (int tick = 0; tick < 1000; ++tick) {
        mixer.nextFrame();
        mixer.append(repeated(1, frame), true);
        mixer.append(repeated(1, frame), false);
    }
    EXPECT_LT(mixer.rateCorrection(false), -0.9 * AudioSourceMixer::maxOffsetCorrection);
    EXPECT_GE(mixer.rateCorrection(false), -AudioSourceMixer::maxOffsetCorrection);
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

    // With both, the longer buffer sets the length; the system source joined later, with its newest
    // sample lined up with the microphone's, silence before.
    AudioSourceMixer both(Source::both);
    both.setRunning(true);
    both.append(repeated(10, 300), true);
    both.append(repeated(-10, 100), false);
    const auto mixed = both.flushFrames();
    ASSERT_EQ(mixed.size(), 1u);
    auto expected = repeated(5, 200);
    expected.resize(300, 0);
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
    // The microphone joined after the system source: lined up with it.
    EXPECT_EQ(mixer.microphoneBuffered(), 3u);
    EXPECT_EQ(mixer.systemBuffered(), 3u);
}

} // namespace
} // namespace vexa
