#include "audio/AudioSourceMixer.h"

#include "PulseTestSupport.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

using Source = AudioSourceMixer::Source;
using test::samplesOf;

std::vector<std::int16_t> repeated(std::int16_t value, std::size_t count)
{
    return std::vector<std::int16_t>(count, value);
}

TEST(AudioSourceMixer, MixesEachSourceIntoFullFrames)
{
    struct Case {
        const char* name;
        Source source;
        std::vector<std::int16_t> mic;
        std::vector<std::int16_t> sys;
        std::vector<std::int16_t> expectedStart; // the first samples of the frame; the rest is zeros
    };
    const Case cases[] = {
        {"microphone only, padded with zeros", Source::microphone, {5, -6, 7}, {9, 9, 9, 9}, {5, -6, 7}},
        {"system only", Source::system, {5, -6, 7}, {9, 9, 9, 9}, {9, 9, 9, 9}},
        {"both, averaged toward zero",
         Source::both,
         {-3, 3, -32768, 32767, 100},
         {0, 0, -32768, 32767, -101},
         {-1, 1, -32768, 32767, 0}},
        {"both, with only the microphone delivering", Source::both, {-3, 7, 1000}, {}, {-1, 3, 500}},
    };
    for (const Case& each : cases) {
        AudioSourceMixer mixer(each.source);
        mixer.setRunning(true);
        mixer.append(each.mic, true);
        mixer.append(each.sys, false);
        const QByteArray frame = mixer.nextFrame();
        ASSERT_EQ(frame.size(), 3200) << each.name;
        auto expected = each.expectedStart;
        expected.resize(1600, 0);
        EXPECT_EQ(samplesOf(frame), expected) << each.name;
        // Both buffers are consumed, whatever the source.
        EXPECT_EQ(mixer.microphoneBuffered(), 0u) << each.name;
        EXPECT_EQ(mixer.systemBuffered(), 0u) << each.name;
    }
}

TEST(AudioSourceMixer, KeepsAtMostOneSecondPerSourceDroppingTheOldest)
{
    AudioSourceMixer mixer(Source::microphone);
    mixer.setRunning(true);
    std::vector<std::int16_t> samples(20000);
    for (std::size_t index = 0; index < samples.size(); ++index) {
        samples[index] = static_cast<std::int16_t>(index % 30000);
    }
    mixer.append(samples, true);
    EXPECT_EQ(mixer.microphoneBuffered(), 16000u);
    EXPECT_EQ(samplesOf(mixer.nextFrame()).front(), 4000);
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
