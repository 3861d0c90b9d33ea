// Capture heard the way a listener (or the recogniser) hears it: continuous signals played into the
// test servers' devices must come out continuous, at their level, whatever the server. Each test runs
// on the test environment's PulseAudio daemon and on PipeWire's PulseAudio server.
#include "audio/AudioCapture.h"

#include "CaptureRecorder.h"
#include "PulseTestSupport.h"
#include "SineContinuity.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <sstream>

namespace vexa {
namespace {

using Source = AudioCapture::Source;
using test::CaptureRecorder;
using test::samplesOf;
using test::SignalPlayer;
using test::SoundServer;

constexpr double rate = 16000;

std::vector<std::int16_t> sines(const std::vector<std::pair<double, double>>& tones, std::size_t count)
{
    std::vector<std::int16_t> samples(count);
    for (std::size_t index = 0; index < count; ++index) {
        double value = 0;
        for (const auto& [frequency, amplitude] : tones) {
            value += amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(index) / rate + 0.3);
        }
        samples[index] = static_cast<std::int16_t>(std::lround(value));
    }
    return samples;
}

TEST(SineContinuity, FindsInsertedSilenceAndBrokenWaveforms)
{
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> tones;
        // What is done to two seconds of the tones.
        std::function<void(std::vector<std::int16_t>&)> damage;
        std::size_t zeroRuns;
        std::size_t discontinuities;
    };
    const std::vector<Case> cases{
        {"one tone, intact", {{1000, 0.5}}, [](auto&) {}, 0, 0},
        {"two tones, intact", {{1000, 0.25}, {600, 0.2}}, [](auto&) {}, 0, 0},
        {"three zeros inserted",
         {{1000, 0.5}},
         [](auto& s) { s.insert(s.begin() + 5000, 3, 0); },
         1,
         1},
        {"a frame's end padded with 31 zeros",
         {{1000, 0.25}, {600, 0.2}},
         [](auto& s) { std::fill(s.begin() + 16000 - 31, s.begin() + 16000, 0); },
         1,
         1},
        {"one sample dropped", {{1000, 0.5}}, [](auto& s) { s.erase(s.begin() + 7001); }, 0, 1},
        {"two breaks far apart",
         {{600, 0.4}},
         [](auto& s) {
             s.erase(s.begin() + 3000, s.begin() + 3007);
             s.erase(s.begin() + 20000, s.begin() + 20003);
         },
         0,
         2},
    };
    for (const Case& each : cases) {
        std::vector<std::int16_t> samples = sines(each.tones, 32000);
        each.damage(samples);
        std::vector<double> frequencies;
        double smallest = 1;
        for (const auto& [frequency, amplitude] : each.tones) {
            frequencies.push_back(frequency);
            smallest = std::min(smallest, amplitude);
        }
        const auto found = test::sineContinuity(samples, frequencies, rate, 0.2 * smallest * 32768);
        EXPECT_EQ(found.zeroRuns, each.zeroRuns) << each.name;
        EXPECT_EQ(found.discontinuities, each.discontinuities) << each.name;
    }
}

// The frames of one capture of known tones, from the first frame that carries all of them at (nearly)
// full strength: what comes before is the start of the streams, where a cushion of silence is allowed.
std::vector<QByteArray> steadyFrames(const CaptureRecorder& recorder, const std::vector<std::pair<double, double>>& tones)
{
    std::vector<QByteArray> paced;
    for (const auto& frame : recorder.frames()) {
        if (!frame.duringStop) {
            paced.push_back(frame.bytes);
        }
    }
    for (std::size_t index = 0; index < paced.size(); ++index) {
        const auto samples = samplesOf(paced[index]);
        bool full = true;
        for (const auto& [frequency, amplitude] : tones) {
            full = full && test::toneAmplitude(samples, frequency, rate) > 0.9 * amplitude;
        }
        if (full) {
            return {paced.begin() + static_cast<std::ptrdiff_t>(index), paced.end()};
        }
    }
    return {};
}

std::string describe(const test::SineContinuity& found, std::size_t totalSamples)
{
    std::ostringstream text;
    text << found.zeroRuns << " zero runs (" << found.zeroSamples << " samples), " << found.discontinuities
         << " discontinuities in " << static_cast<double>(totalSamples) / rate << " s; first at";
    for (std::size_t index = 0; index < std::min<std::size_t>(found.discontinuitiesAt.size(), 8); ++index) {
        text << ' ' << static_cast<double>(found.discontinuitiesAt[index]) / rate << " s";
    }
    return text.str();
}

class CaptureSignal : public ::testing::TestWithParam<SoundServer (*)()> {
protected:
    void SetUp() override { server = GetParam()(); }
    SoundServer server;
};

// How long continuous sines are captured: long enough for the fragments of the streams and the ticks
// of the frame clock to meet in every phase, many times over.
constexpr std::chrono::seconds continuityWindow{60};

TEST_P(CaptureSignal, ContinuousSinesComeOutContinuousFromEverySource)
{
    const std::pair<double, double> microphoneTone{1000, 0.5};
    const std::pair<double, double> systemTone{600, 0.4};
    SignalPlayer microphone(QStringLiteral("mic-feed"), microphoneTone.first, microphoneTone.second, server.address,
                            SignalPlayer::steadyBuffer);
    SignalPlayer speakers(QStringLiteral("speakers"), systemTone.first, systemTone.second, server.address,
                          SignalPlayer::steadyBuffer);
    ASSERT_TRUE(microphone.ok() && speakers.ok());

    struct Run {
        Source source;
        std::vector<std::pair<double, double>> tones;
        std::unique_ptr<AudioCapture> capture;
        CaptureRecorder recorder;
    };
    Run runs[] = {
        {Source::microphone, {microphoneTone}, {}, {}},
        {Source::system, {systemTone}, {}, {}},
        // Each at half its amplitude: the mix is the average of the two.
        {Source::both,
         {{microphoneTone.first, microphoneTone.second / 2}, {systemTone.first, systemTone.second / 2}},
         {},
         {}},
    };
    // All three at once: the same stretch of both signals, and one window of time for the three.
    for (Run& run : runs) {
        run.capture = std::make_unique<AudioCapture>(run.source, QString(), QString(),
                                                     AudioCapture::Options{.server = server.address});
        run.recorder.attach(*run.capture);
        run.recorder.start();
    }
    QTest::qWait(static_cast<int>(std::chrono::milliseconds(continuityWindow).count()));
    for (Run& run : runs) {
        run.recorder.stop();
    }
    EXPECT_TRUE(microphone.ok() && speakers.ok());

    for (Run& run : runs) {
        const std::string name = AudioCapture::rawValue(run.source).toStdString();
        EXPECT_EQ(run.recorder.failures(), std::vector<AudioCapture::Failure>{}) << name;
        const std::vector<QByteArray> frames = steadyFrames(run.recorder, run.tones);
        // The streams start within a second; everything after that counts.
        ASSERT_GE(frames.size(), static_cast<std::size_t>(continuityWindow.count() * 10 - 10)) << name;
        std::vector<double> frequencies;
        double smallest = 1;
        for (const auto& [frequency, amplitude] : run.tones) {
            frequencies.push_back(frequency);
            smallest = std::min(smallest, amplitude);
        }
        const auto samples = samplesOf(frames);
        const auto found = test::sineContinuity(samples, frequencies, rate, 0.2 * smallest * 32768);
        EXPECT_EQ(found.zeroRuns, 0u) << name << ": " << describe(found, samples.size());
        EXPECT_EQ(found.discontinuities, 0u) << name << ": " << describe(found, samples.size());
        // Every frame carries every tone at its level: nothing is lost, nothing halved twice.
        std::size_t weakFrames = 0;
        for (const QByteArray& frame : frames) {
            const auto frameSamples = samplesOf(frame);
            for (const auto& [frequency, amplitude] : run.tones) {
                const double level = test::toneAmplitude(frameSamples, frequency, rate);
                weakFrames += std::abs(level - amplitude) > 0.05 * amplitude ? 1 : 0;
            }
        }
        EXPECT_EQ(weakFrames, 0u) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(PulseAudio, CaptureSignal, ::testing::Values(&test::pulseAudioServer));
INSTANTIATE_TEST_SUITE_P(PipeWire, CaptureSignal, ::testing::Values(&test::pipeWireServer));

} // namespace
} // namespace vexa
