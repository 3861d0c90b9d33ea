// Capture heard the way a listener (or the recogniser) hears it: continuous signals played into the
// test servers' devices must come out continuous and at their level, and keep coming when the user's
// default device changes. The device tests run on the test environment's PulseAudio daemon and on
// PipeWire's PulseAudio server (which moves streams its own way).
#include "audio/AudioCapture.h"
#include "audio/AudioSourceMixer.h"

#include "CaptureRecorder.h"
#include "PulseTestSupport.h"
#include "SineContinuity.h"
#include "support/CpuLoad.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <numbers>
#include <set>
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

struct TimedFrame {
    double at;
    std::vector<std::int16_t> samples;
};

// The paced frames of one capture of known tones, from the frame after the first one that carries all
// of them at (nearly) full strength: what comes before is the start of the streams, where silence
// before a source's first sample is allowed.
std::vector<TimedFrame> steadyFrames(const CaptureRecorder& recorder, const std::vector<std::pair<double, double>>& tones)
{
    std::vector<TimedFrame> paced;
    for (const auto& frame : recorder.frames()) {
        if (!frame.duringStop) {
            paced.push_back({frame.at, samplesOf(frame.bytes)});
        }
    }
    for (std::size_t index = 0; index < paced.size(); ++index) {
        bool full = true;
        for (const auto& [frequency, amplitude] : tones) {
            full = full && test::toneAmplitude(paced[index].samples, frequency, rate) > 0.9 * amplitude;
        }
        if (full) {
            return {paced.begin() + static_cast<std::ptrdiff_t>(index + 1), paced.end()};
        }
    }
    return {};
}

std::vector<double> frequenciesOf(const std::vector<std::pair<double, double>>& tones)
{
    std::vector<double> frequencies;
    for (const auto& [frequency, amplitude] : tones) {
        frequencies.push_back(frequency);
    }
    return frequencies;
}

double thresholdFor(const std::vector<std::pair<double, double>>& tones)
{
    double smallest = 1;
    for (const auto& [frequency, amplitude] : tones) {
        smallest = std::min(smallest, amplitude);
    }
    return 0.2 * smallest * 32768;
}

// Where a recording breaks: the first sample of every zero run and every discontinuity.
std::vector<std::size_t> breaksIn(const std::vector<std::int16_t>& samples,
                                  const std::vector<std::pair<double, double>>& tones)
{
    const auto found = test::sineContinuity(samples, frequenciesOf(tones), rate, thresholdFor(tones));
    std::vector<std::size_t> breaks = found.zeroRunsAt;
    breaks.insert(breaks.end(), found.discontinuitiesAt.begin(), found.discontinuitiesAt.end());
    std::sort(breaks.begin(), breaks.end());
    return breaks;
}

// How long continuous sines are captured: long enough for the fragments of the streams and the ticks
// of the frame clock to meet in every phase, many times over.
constexpr std::chrono::seconds continuityWindow{60};
// A break in the capture and one the server delivered to a plain client too are the same event when
// they are this close: the capture's own delay (a fragment, a late piece) is well within it.
constexpr double sameEvent = 0.2;
// The loaded tests take seconds; the load ends by itself after this even if a test never returns.
constexpr std::chrono::seconds loadLimit{60};

// A sound server may break the sound itself (a graph that misses cycles on a loaded machine inserts
// silence for every client, or its audio falls behind real time), so each source is also recorded the
// plain way at the same time, and the capture must add no break of its own to what that recording
// heard. On the test environment's PulseAudio daemon the plain recordings are continuous. (PipeWire's
// graph, timer-driven without a sound card, breaks the sound for its plain clients too often on a
// loaded machine for a pass or fail here; the audio benchmark compares the two there.)
TEST(CaptureContinuity, ContinuousSinesComeOutContinuousFromEverySource)
{
    const SoundServer server = test::pulseAudioServer();
    const std::pair<double, double> microphoneTone{1000, 0.5};
    const std::pair<double, double> systemTone{600, 0.4};
    SignalPlayer microphone(QStringLiteral("mic-feed"), microphoneTone.first, microphoneTone.second, server.address,
                            SignalPlayer::steadyBuffer);
    SignalPlayer speakers(QStringLiteral("speakers"), systemTone.first, systemTone.second, server.address,
                          SignalPlayer::steadyBuffer);
    ASSERT_TRUE(microphone.ok() && speakers.ok());

    struct Reference {
        std::pair<double, double> tone;
        test::ReferenceRecorder recorder;
    };
    Reference microphoneReference{microphoneTone, {QStringLiteral("mic"), server.address}};
    Reference systemReference{systemTone, {QStringLiteral("speakers.monitor"), server.address}};
    ASSERT_TRUE(microphoneReference.recorder.ok() && systemReference.recorder.ok());

    struct Run {
        Source source;
        std::vector<std::pair<double, double>> tones;
        std::vector<Reference*> references;
        std::unique_ptr<AudioCapture> capture;
        CaptureRecorder recorder;
    };
    Run runs[] = {
        {Source::microphone, {microphoneTone}, {&microphoneReference}, {}, {}},
        {Source::system, {systemTone}, {&systemReference}, {}, {}},
        // Each at half its amplitude: the mix is the average of the two.
        {Source::both,
         {{microphoneTone.first, microphoneTone.second / 2}, {systemTone.first, systemTone.second / 2}},
         {&microphoneReference, &systemReference},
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
    microphoneReference.recorder.stop();
    systemReference.recorder.stop();
    EXPECT_TRUE(microphone.ok() && speakers.ok() && microphoneReference.recorder.ok() &&
                systemReference.recorder.ok());

    // When the server broke each reference recording, or delivered nothing for longer than the
    // capture waits for a source of a mix before silence stands in for it.
    const double bridged = std::chrono::duration<double>(AudioCapture::stallLimit).count();
    const auto serverBreaks = [bridged](const Reference& reference) {
        std::vector<double> times = reference.recorder.stalls(bridged);
        const auto& samples = reference.recorder.samples();
        const std::size_t from = test::firstLoudSample(samples, 0.9 * reference.tone.second);
        const std::vector<std::int16_t> heard(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end());
        for (std::size_t at : breaksIn(heard, {reference.tone})) {
            times.push_back(reference.recorder.arrivedAt(from + at));
        }
        return times;
    };
    const std::vector<double> microphoneServerBreaks = serverBreaks(microphoneReference);
    const std::vector<double> systemServerBreaks = serverBreaks(systemReference);

    for (Run& run : runs) {
        const std::string name = AudioCapture::rawValue(run.source).toStdString();
        EXPECT_EQ(run.recorder.failures(), std::vector<AudioCapture::Failure>{}) << name;
        const std::vector<TimedFrame> frames = steadyFrames(run.recorder, run.tones);
        // The streams start within a few seconds even on a loaded machine; everything after counts.
        ASSERT_GE(frames.size(), static_cast<std::size_t>((continuityWindow.count() - 3) * 10)) << name;
        std::vector<std::int16_t> samples;
        for (const TimedFrame& frame : frames) {
            samples.insert(samples.end(), frame.samples.begin(), frame.samples.end());
        }

        std::vector<double> explanations;
        for (const Reference* reference : run.references) {
            const auto& times = reference == &microphoneReference ? microphoneServerBreaks : systemServerBreaks;
            explanations.insert(explanations.end(), times.begin(), times.end());
        }
        std::set<std::size_t> brokenFrames;
        for (std::size_t index = 0; index < frames.size(); ++index) {
            const auto& frame = frames[index].samples;
            for (std::size_t at = 1; at < frame.size(); ++at) {
                if (frame[at] == 0 && frame[at - 1] == 0) {
                    brokenFrames.insert(index);
                    break;
                }
            }
        }
        std::ostringstream own;
        std::size_t ownBreaks = 0;
        const std::vector<std::size_t> breaks = breaksIn(samples, run.tones);
        for (std::size_t at : breaks) {
            const std::size_t frame = at / AudioSourceMixer::frameSamples;
            brokenFrames.insert(frame);
            // When the sample reached the capture: a frame leaves as soon as its last sample is there.
            const double arrived =
                frames[frame].at -
                static_cast<double>(AudioSourceMixer::frameSamples - at % AudioSourceMixer::frameSamples) / rate;
            const bool explained = std::any_of(explanations.begin(), explanations.end(),
                                               [&](double time) { return std::abs(time - arrived) < sameEvent; });
            if (!explained) {
                ++ownBreaks;
                own << ' ' << static_cast<double>(at) / rate << " s";
            }
        }
        EXPECT_EQ(ownBreaks, 0u) << name << ": " << breaks.size() << " breaks in "
                                 << static_cast<double>(samples.size()) / rate << " s, the server's "
                                 << explanations.size() << "; of our own at" << own.str().substr(0, 300);

        // Every unbroken frame carries every tone at its level: nothing lost, nothing halved twice.
        std::size_t weakFrames = 0;
        std::ostringstream weak;
        for (std::size_t index = 0; index < frames.size(); ++index) {
            if (brokenFrames.count(index) > 0) {
                continue;
            }
            for (const auto& [frequency, amplitude] : run.tones) {
                const double level = test::toneAmplitude(frames[index].samples, frequency, rate);
                if (std::abs(level - amplitude) > 0.05 * amplitude) {
                    ++weakFrames;
                    weak << " frame " << index << ": " << frequency << " Hz at " << level;
                }
            }
        }
        EXPECT_EQ(weakFrames, 0u) << name << weak.str().substr(0, 400);
    }
}

class CaptureDevices : public ::testing::TestWithParam<SoundServer (*)()> {
protected:
    void SetUp() override { server = GetParam()(); }
    SoundServer server;
};

// The longest run of frames (after `from`) whose level stays below `level`.
std::size_t longestQuietRun(const std::vector<CaptureRecorder::Frame>& frames, double from, double level)
{
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const auto& frame : frames) {
        if (frame.duringStop || frame.at < from) {
            continue;
        }
        run = test::peakLevel(samplesOf(frame.bytes)) < level ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST_P(CaptureDevices, SystemSoundFollowsTheDefaultOutput)
{
    // Headphones plugged in: players move to the new default, and so must the capture, on a busy
    // machine too.
    const test::CpuLoad load(2, 100, loadLimit);
    ASSERT_TRUE(load.running());
    const auto headphones = test::nullSink(QStringLiteral("vexa-headphones"), QStringLiteral("Headphones"), server.address);
    test::ServerDefaultsGuard defaults(server.address);
    // Long buffers: on a loaded machine a player with a short one runs dry and breaks its own tone.
    SignalPlayer speakers(QStringLiteral("speakers"), 600, 0.4, server.address, SignalPlayer::steadyBuffer);
    SignalPlayer plugged(QStringLiteral("vexa-headphones"), 1000, 0.5, server.address, SignalPlayer::steadyBuffer);
    ASSERT_TRUE(speakers.ok() && plugged.ok());

    AudioCapture capture(Source::system, QString(), QString(), AudioCapture::Options{.server = server.address});
    CaptureRecorder recorder;
    recorder.attach(capture);
    recorder.start();
    const std::size_t audible = recorder.waitForAudio();
    ASSERT_TRUE(recorder.waitForFrames(audible + 10));
    const double switched = systemUptime();
    test::pactl({QStringLiteral("set-default-sink"), QStringLiteral("vexa-headphones")}, server.address);
    ASSERT_TRUE(recorder.waitForFrames(recorder.frameCount() + 20));
    recorder.stop();

    EXPECT_EQ(recorder.failures(), std::vector<AudioCapture::Failure>{});
    const auto frames = recorder.frames();
    // At most a few frames of silence while the stream moves.
    EXPECT_LE(longestQuietRun(frames, switched, 0.1), 3u);
    // Before the switch the default output's sound; from half a second after it on, the new device's,
    // at its level (in all but the odd frame a loaded machine may break). Whether the server also moved
    // the other player along is its own business: the first tone may be there too.
    std::size_t before = 0;
    std::size_t after = 0;
    std::size_t carried = 0;
    for (const auto& frame : frames) {
        const auto samples = samplesOf(frame.bytes);
        if (frame.duringStop || frame.at < switched - 0.5 || (frame.at > switched && frame.at < switched + 0.5)) {
            continue;
        }
        if (frame.at < switched) {
            ++before;
            EXPECT_LT(test::toneAmplitude(samples, 1000, rate), 0.02) << "before the switch";
        } else {
            ++after;
            carried += std::abs(test::toneAmplitude(samples, 1000, rate) - 0.5) < 0.03 ? 1 : 0;
        }
    }
    EXPECT_GE(before, 3u);
    EXPECT_GE(after, 10u);
    EXPECT_GE(carried, after * 9 / 10) << "of " << after << " frames after the switch";
}

// Every core busy twice over, as when a call, a browser and a build run beside the application: the
// capture must hand out what each source delivered, in order, at its own pitch and level, and break
// it no more often than the server breaks it for a plain client recording the same source at the same
// time. A few seconds of signal per run keep the load short.
constexpr std::size_t loadedFrames = 40;

struct Breaks {
    std::size_t zeroRuns = 0;
    std::size_t discontinuities = 0;
};

// What the plain client heard of `tone` while the capture's frames from `from` to `until` (uptime)
// were arriving.
Breaks referenceBreaks(const test::ReferenceRecorder& reference, const std::pair<double, double>& tone, double from,
                       double until)
{
    const auto& all = reference.samples();
    std::size_t first = test::firstLoudSample(all, 0.9 * tone.second);
    while (first < all.size() && reference.arrivedAt(first) < from) {
        ++first;
    }
    std::size_t last = first;
    while (last < all.size() && reference.arrivedAt(last) <= until) {
        ++last;
    }
    const std::span<const std::int16_t> heard(all.data() + first, last - first);
    const auto found = test::sineContinuity(heard, {tone.first}, rate, thresholdFor({tone}));
    return {found.zeroRuns, found.discontinuities};
}

TEST_P(CaptureDevices, ContinuousSinesStayContinuousOnABusyMachine)
{
    const test::CpuLoad load(2, 100, loadLimit);
    ASSERT_TRUE(load.running());
    const std::pair<double, double> microphoneTone{1000, 0.5};
    const std::pair<double, double> systemTone{600, 0.4};
    SignalPlayer microphone(QStringLiteral("mic-feed"), microphoneTone.first, microphoneTone.second, server.address,
                            SignalPlayer::steadyBuffer);
    SignalPlayer speakers(QStringLiteral("speakers"), systemTone.first, systemTone.second, server.address,
                          SignalPlayer::steadyBuffer);
    ASSERT_TRUE(microphone.ok() && speakers.ok());
    test::ReferenceRecorder microphoneReference(QStringLiteral("mic"), server.address);
    test::ReferenceRecorder systemReference(QStringLiteral("speakers.monitor"), server.address);
    ASSERT_TRUE(microphoneReference.ok() && systemReference.ok());

    struct Run {
        Source source;
        std::vector<std::pair<double, double>> tones;
        std::unique_ptr<AudioCapture> capture;
        CaptureRecorder recorder;
    };
    Run runs[] = {
        {Source::microphone, {microphoneTone}, {}, {}},
        {Source::system, {systemTone}, {}, {}},
        {Source::both,
         {{microphoneTone.first, microphoneTone.second / 2}, {systemTone.first, systemTone.second / 2}},
         {},
         {}},
    };
    for (Run& run : runs) {
        run.capture = std::make_unique<AudioCapture>(run.source, QString(), QString(),
                                                     AudioCapture::Options{.server = server.address});
        run.recorder.attach(*run.capture);
        run.recorder.start();
    }
    for (Run& run : runs) {
        const std::size_t audible = run.recorder.waitForAudio();
        ASSERT_TRUE(run.recorder.waitForFrames(audible + loadedFrames + 2));
    }
    for (Run& run : runs) {
        run.recorder.stop();
    }
    microphoneReference.stop();
    systemReference.stop();
    EXPECT_TRUE(microphone.ok() && speakers.ok() && microphoneReference.ok() && systemReference.ok());

    for (Run& run : runs) {
        const std::string name = AudioCapture::rawValue(run.source).toStdString();
        EXPECT_EQ(run.recorder.failures(), std::vector<AudioCapture::Failure>{}) << name;
        const std::vector<TimedFrame> frames = steadyFrames(run.recorder, run.tones);
        ASSERT_GE(frames.size(), loadedFrames) << name;
        std::vector<std::int16_t> samples;
        for (const TimedFrame& frame : frames) {
            samples.insert(samples.end(), frame.samples.begin(), frame.samples.end());
        }
        const auto ours = test::sineContinuity(samples, frequenciesOf(run.tones), rate, thresholdFor(run.tones));

        // The plain client over at least the stretch of sound these frames carry, summed over the
        // sources this run mixes: a frame leaves at the earliest when its last sample reached the
        // plain client too, and at the latest the capture's whole wait for a silent server after.
        Breaks plain;
        const double from = frames.front().at - 0.1 - std::chrono::duration<double>(AudioCapture::silenceLimit).count();
        const double until = frames.back().at;
        if (run.source != Source::system) {
            const Breaks heard = referenceBreaks(microphoneReference, microphoneTone, from, until);
            plain.zeroRuns += heard.zeroRuns;
            plain.discontinuities += heard.discontinuities;
        }
        if (run.source != Source::microphone) {
            const Breaks heard = referenceBreaks(systemReference, systemTone, from, until);
            plain.zeroRuns += heard.zeroRuns;
            plain.discontinuities += heard.discontinuities;
        }

        std::ostringstream figures;
        figures << server.name << ' ' << name << ": " << static_cast<double>(samples.size()) / rate << " s, zero runs "
                << ours.zeroRuns << " (plain " << plain.zeroRuns << "), discontinuities " << ours.discontinuities
                << " (plain " << plain.discontinuities << ")";
        for (const auto& [frequency, amplitude] : run.tones) {
            const double heard = test::toneFrequency(samples, frequency, rate);
            figures << ", " << frequency << " Hz heard at " << heard;
            EXPECT_NEAR(heard, frequency, 0.001 * frequency) << name;
        }

        // Every frame the server left whole carries every tone at its level.
        std::size_t weakFrames = 0;
        std::set<std::size_t> brokenFrames;
        for (std::size_t at : ours.zeroRunsAt) {
            brokenFrames.insert(at / AudioSourceMixer::frameSamples);
        }
        for (std::size_t at : ours.discontinuitiesAt) {
            brokenFrames.insert(at / AudioSourceMixer::frameSamples);
        }
        double lowest = 1;
        double highest = 0;
        for (std::size_t index = 0; index < frames.size(); ++index) {
            if (brokenFrames.count(index) > 0) {
                continue;
            }
            for (const auto& [frequency, amplitude] : run.tones) {
                const double level = test::toneAmplitude(frames[index].samples, frequency, rate) / amplitude;
                lowest = std::min(lowest, level);
                highest = std::max(highest, level);
                weakFrames += std::abs(level - 1) > 0.03 ? 1 : 0;
            }
        }
        figures << ", levels " << lowest << " to " << highest << " of the played";
        std::cout << figures.str() << std::endl;
        EXPECT_EQ(weakFrames, 0u) << figures.str();
        EXPECT_LE(ours.zeroRuns, plain.zeroRuns) << figures.str();
        EXPECT_LE(ours.discontinuities, plain.discontinuities) << figures.str();
    }
}

INSTANTIATE_TEST_SUITE_P(PulseAudio, CaptureDevices, ::testing::Values(&test::pulseAudioServer));
INSTANTIATE_TEST_SUITE_P(PipeWire, CaptureDevices, ::testing::Values(&test::pipeWireServer));

} // namespace
} // namespace vexa
