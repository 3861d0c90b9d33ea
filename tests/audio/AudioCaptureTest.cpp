#include "audio/AudioCapture.h"

#include "CaptureRecorder.h"
#include "PulseTestSupport.h"
#include "audio/AudioPeakWindow.h"
#include "support/RunTask.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace vexa {
namespace {

using Failure = AudioCapture::Failure;
using Source = AudioCapture::Source;
using test::peakLevel;
using test::samplesOf;
using test::SignalPlayer;
using test::zeroCrossingFrequency;

// The signal's frequency, as the median over frames of each frame's own estimate. A frame that had to
// be padded because its source lagged behind (zeros at its end, as the frame format prescribes) would
// bias one estimate over the whole run; the median of per-frame estimates is not thrown by a few.
double frequencyOf(const std::vector<QByteArray>& frames)
{
    std::vector<double> estimates;
    for (const QByteArray& frame : frames) {
        estimates.push_back(zeroCrossingFrequency(samplesOf(frame), 16000));
    }
    if (estimates.empty()) {
        return 0;
    }
    std::nth_element(estimates.begin(), estimates.begin() + static_cast<std::ptrdiff_t>(estimates.size() / 2),
                     estimates.end());
    return estimates[estimates.size() / 2];
}

std::optional<Failure> startFailure(AudioCapture& capture)
{
    try {
        test::runTask(capture.start());
    } catch (const Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

// The test environment's daemon: "mic" (default source) records what is played into "mic-feed";
// "speakers" is the default sink. Signals whose level and pitch are measured are played with a long
// buffer: on a loaded machine a player with a short one runs dry, and the sine it plays breaks before
// any capture hears it.
class AudioCaptureTest : public ::testing::Test {};

TEST_F(AudioCaptureTest, MicrophoneSineComesOutAsPacedFramesWithItsLevelAndFrequency)
{
    SignalPlayer player(QStringLiteral("mic-feed"), 1000, 0.5, QString(), SignalPlayer::steadyBuffer);
    ASSERT_TRUE(player.ok());
    AudioCapture capture(Source::microphone, QString(), QString());
    test::CaptureRecorder recorder;
    recorder.attach(capture);
    recorder.start();
    const std::size_t audible = recorder.waitForAudio();
    ASSERT_TRUE(recorder.waitForFrames(std::max<std::size_t>(31, audible + 21)));
    recorder.stop();
    EXPECT_TRUE(player.ok());

    const auto frames = recorder.frames();
    // Ten frames a second: the 31st frame comes three seconds after the first, give or take a tick.
    ASSERT_GE(frames.size(), 31u);
    EXPECT_NEAR(frames[30].at - frames[0].at, 3.0, 0.15);
    for (const auto& frame : frames) {
        if (!frame.duringStop) {
            ASSERT_EQ(frame.bytes.size(), 3200);
        }
    }
    // Once the buffers have filled (the first frames may be partly padding), the sine comes through
    // whole: its level (half scale) and its frequency.
    const auto steadyFrames = recorder.pacedAfter(audible, 5);
    const auto steady = samplesOf(steadyFrames);
    ASSERT_GE(steady.size(), 16000u);
    EXPECT_NEAR(peakLevel(steady), 0.5, 0.03);
    EXPECT_NEAR(frequencyOf(steadyFrames), 1000, 5);
    EXPECT_EQ(recorder.failures(), std::vector<Failure>{});
    EXPECT_FALSE(recorder.wrongThread());
}

TEST_F(AudioCaptureTest, SystemSoundComesFromTheDefaultSinkOrTheChosenOutput)
{
    SignalPlayer speakers(QStringLiteral("speakers"), 500, 0.5, QString(), SignalPlayer::steadyBuffer);
    SignalPlayer other(QStringLiteral("mic9-feed"), 700, 0.25, QString(), SignalPlayer::steadyBuffer);
    ASSERT_TRUE(speakers.ok() && other.ok());

    const std::tuple<QString, double, double> cases[] = {
        {QString(), 500, 0.5},                    // the whole mix of the default output
        {QStringLiteral("mic9-feed"), 700, 0.25}, // one chosen output device
    };
    for (const auto& [outputUID, frequency, level] : cases) {
        AudioCapture capture(Source::system, QStringLiteral("no-such-microphone"), outputUID);
        test::CaptureRecorder recorder;
        recorder.attach(capture);
        recorder.start();
        const std::size_t audible = recorder.waitForAudio();
        ASSERT_TRUE(recorder.waitForFrames(audible + 15));
        recorder.stop();
        const auto steadyFrames = recorder.pacedAfter(audible, 5);
        const auto steady = samplesOf(steadyFrames);
        ASSERT_GE(steady.size(), 8000u);
        EXPECT_NEAR(peakLevel(steady), level, 0.03) << outputUID.toStdString();
        EXPECT_NEAR(frequencyOf(steadyFrames), frequency, 5) << outputUID.toStdString();
        EXPECT_EQ(recorder.failures(), std::vector<Failure>{});
    }
}

TEST_F(AudioCaptureTest, BothAveragesTheSourcesSoASilentOneHalvesTheOther)
{
    SignalPlayer player(QStringLiteral("mic-feed"), 800, 0.6, QString(), SignalPlayer::steadyBuffer);
    ASSERT_TRUE(player.ok());
    AudioCapture capture(Source::both, QString(), QString());
    test::CaptureRecorder recorder;
    recorder.attach(capture);
    recorder.start();
    const std::size_t audible = recorder.waitForAudio();
    ASSERT_TRUE(recorder.waitForFrames(audible + 15));
    recorder.stop();
    const auto steadyFrames = recorder.pacedAfter(audible, 5);
    const auto steady = samplesOf(steadyFrames);
    ASSERT_GE(steady.size(), 8000u);
    EXPECT_NEAR(peakLevel(steady), 0.3, 0.02);
    EXPECT_NEAR(frequencyOf(steadyFrames), 800, 5);
}

TEST_F(AudioCaptureTest, StopFlushesWhatIsBufferedAsShortFinalFrames)
{
    SignalPlayer player(QStringLiteral("mic-feed"), 1000, 0.5, QString(), SignalPlayer::steadyBuffer);
    AudioCapture capture(Source::microphone, QStringLiteral("mic"), QString());
    test::CaptureRecorder recorder;
    recorder.attach(capture);
    recorder.start();
    const std::size_t audible = recorder.waitForAudio();
    ASSERT_TRUE(recorder.waitForFrames(audible + 3));
    recorder.stop();
    EXPECT_EQ(recorder.failures(), std::vector<Failure>{});

    std::vector<QByteArray> flushed;
    for (const auto& frame : recorder.frames()) {
        if (frame.duringStop) {
            flushed.push_back(frame.bytes);
        }
    }
    // The resampler always holds samples back, so there is at least one flush frame; all are full but
    // the last, which is even-sized and never empty.
    ASSERT_FALSE(flushed.empty());
    for (std::size_t index = 0; index + 1 < flushed.size(); ++index) {
        EXPECT_EQ(flushed[index].size(), 3200);
    }
    EXPECT_GT(flushed.back().size(), 0);
    EXPECT_LE(flushed.back().size(), 3200);
    EXPECT_EQ(flushed.back().size() % 2, 0);
    EXPECT_GT(AudioPeakWindow::level(flushed.front()), 0.3);

    // Stopping again emits nothing more.
    const std::size_t count = recorder.frameCount();
    recorder.stop();
    EXPECT_EQ(recorder.frameCount(), count);
    EXPECT_FALSE(recorder.wrongThread());
}

TEST_F(AudioCaptureTest, StartFailsWithTheDocumentedFailures)
{
    const std::tuple<const char*, Source, QString, QString, Failure> cases[] = {
        {"unknown microphone", Source::microphone, QStringLiteral("no-such-device"), QString(),
         Failure::deviceUnavailable()},
        {"an output as microphone", Source::both, QStringLiteral("speakers"), QString(), Failure::deviceUnavailable()},
        {"a microphone as output", Source::system, QString(), QStringLiteral("mic"), Failure::deviceUnavailable()},
        {"unknown output", Source::both, QString(), QStringLiteral("no-such-sink"), Failure::deviceUnavailable()},
    };
    for (const auto& [name, source, microphoneUID, outputUID, expected] : cases) {
        AudioCapture capture(source, microphoneUID, outputUID);
        test::CaptureRecorder recorder;
        recorder.attach(capture);
        EXPECT_EQ(startFailure(capture), expected) << name;
        recorder.stop();
        EXPECT_EQ(recorder.frameCount(), 0u) << name;
        EXPECT_EQ(recorder.failures(), std::vector<Failure>{}) << name;
    }
}

TEST_F(AudioCaptureTest, StartFailsWithoutServerOrDevices)
{
    {
        AudioCapture capture(Source::both, QString(), QString(),
                             {.server = QStringLiteral("unix:/nonexistent/native")});
        const auto failure = startFailure(capture);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), Failure::Kind::hardware);
        capture.stopBlocking();
    }
    // A server without any sink or source: no system mix to take and no microphone.
    test::PrivatePulseServer empty{QStringList()};
    AudioCapture system(Source::system, QString(), QString(), {.server = empty.server()});
    EXPECT_EQ(startFailure(system), Failure::noDisplay());
    AudioCapture microphone(Source::microphone, QString(), QString(), {.server = empty.server()});
    EXPECT_EQ(startFailure(microphone), Failure::deviceUnavailable());
}

TEST_F(AudioCaptureTest, UnchangedConfigurationKeepsCapturing)
{
    test::ServerDefaultsGuard defaults;
    // A chosen microphone does not care about the default; a volume change leaves device and format as
    // they were.
    AudioCapture capture(Source::microphone, QStringLiteral("mic9"), QString());
    test::CaptureRecorder recorder;
    recorder.attach(capture);
    recorder.start();
    ASSERT_TRUE(recorder.waitForFrames(3));
    test::pactl({QStringLiteral("set-default-source"), QStringLiteral("mic10")});
    test::pactl({QStringLiteral("set-source-volume"), QStringLiteral("mic9"), QStringLiteral("50%")});
    const std::size_t before = recorder.frameCount();
    ASSERT_TRUE(recorder.waitForFrames(before + 5));
    test::pactl({QStringLiteral("set-source-volume"), QStringLiteral("mic9"), QStringLiteral("100%")});
    recorder.stop();
    EXPECT_EQ(recorder.failures(), std::vector<Failure>{});
}

// After an interruption nothing more comes: no paced frames and no flush at stop.
void expectSilenceAfterInterruption(test::CaptureRecorder& recorder)
{
    const std::size_t atFailure = recorder.frameCount();
    QTest::qWait(400);
    EXPECT_EQ(recorder.frameCount(), atFailure);
    recorder.stop();
    EXPECT_EQ(recorder.frameCount(), atFailure);
    EXPECT_EQ(recorder.failures().size(), 1u);
}

TEST_F(AudioCaptureTest, TheDefaultMicrophoneFollowsTheDefaultSourceEvenToASinkMonitor)
{
    // A user who switches the default input (a headset, or the desktop's sound through a monitor)
    // keeps captioning whatever is now the default: no failure, the new source's sound.
    test::ServerDefaultsGuard defaults;
    SignalPlayer microphone(QStringLiteral("mic-feed"), 1000, 0.5);
    SignalPlayer headset(QStringLiteral("mic9-feed"), 700, 0.4);
    SignalPlayer speakers(QStringLiteral("speakers"), 500, 0.3);
    ASSERT_TRUE(microphone.ok() && headset.ok() && speakers.ok());
    AudioCapture capture(Source::microphone, QString(), QString());
    test::CaptureRecorder recorder;
    recorder.attach(capture);
    recorder.start();
    const std::size_t audible = recorder.waitForAudio();
    ASSERT_TRUE(recorder.waitForFrames(audible + 5));

    const auto toneOf = [](double frequency) {
        return [frequency](const QByteArray& frame) { return std::abs(frequencyOf({frame}) - frequency) <= 5; };
    };
    ASSERT_TRUE(recorder.waitForFrame(audible, toneOf(1000))) << "the microphone is not heard";
    const std::pair<const char*, double> switches[] = {{"mic9", 700}, {"speakers.monitor", 500}};
    double previous = 1000;
    for (const auto& [source, frequency] : switches) {
        test::pactl({QStringLiteral("set-default-source"), QString::fromUtf8(source)});
        // The old source's sound keeps coming until the server has handed the stream over, and on a
        // busy machine the sound may pause around the change; neither takes a fixed time. What counts:
        // the new source's sound arrives and keeps coming, and the old one's does not come back.
        const auto isNew = toneOf(frequency);
        const auto heard = recorder.waitForFrame(recorder.frameCount(), isNew);
        ASSERT_TRUE(heard) << source << " is not heard";
        EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.framesMatching(*heard, isNew) >= 8; }, 20000))
            << source << " does not stay";
        EXPECT_EQ(recorder.framesMatching(*heard, toneOf(previous)), 0u) << source;
        previous = frequency;
    }
    recorder.stop();
    EXPECT_EQ(recorder.failures(), std::vector<Failure>{});
}

TEST_F(AudioCaptureTest, ASinkMonitorAsTheDefaultSourceIsTheDefaultMicrophone)
{
    test::ServerDefaultsGuard defaults;
    test::pactl({QStringLiteral("set-default-source"), QStringLiteral("speakers.monitor")});
    SignalPlayer speakers(QStringLiteral("speakers"), 500, 0.3);
    ASSERT_TRUE(speakers.ok());
    for (Source source : {Source::microphone, Source::both}) {
        AudioCapture capture(source, QString(), QString());
        test::CaptureRecorder recorder;
        recorder.attach(capture);
        recorder.start();
        const std::size_t audible = recorder.waitForAudio();
        ASSERT_TRUE(recorder.waitForFrames(audible + 10));
        recorder.stop();
        EXPECT_NEAR(frequencyOf(recorder.pacedAfter(audible, 5)), 500, 5)
            << AudioCapture::rawValue(source).toStdString();
        EXPECT_EQ(recorder.failures(), std::vector<Failure>{});
    }
}

TEST_F(AudioCaptureTest, UnloadingTheChosenSourceInterruptsCapture)
{
    auto gone = test::fedSource(QStringLiteral("vexa-gone"), QStringLiteral("Gone"));
    AudioCapture capture(Source::microphone, QStringLiteral("vexa-gone"), QString());
    test::CaptureRecorder recorder;
    recorder.attach(capture);
    recorder.start();
    ASSERT_TRUE(recorder.waitForFrames(3));
    gone.source->unload();
    ASSERT_TRUE(recorder.waitForFailure());
    EXPECT_EQ(recorder.failures().front(), Failure::deviceUnavailable());
    expectSilenceAfterInterruption(recorder);
}

TEST_F(AudioCaptureTest, ALostServerIsReportedOnceAndStopStillReturns)
{
    for (Source source : AudioCapture::allSources) {
        test::PrivatePulseServer server({QStringLiteral("module-null-sink sink_name=speakers"),
                                         QStringLiteral("module-null-sink sink_name=feed"),
                                         QStringLiteral("module-remap-source source_name=mic master=feed.monitor")});
        test::pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")}, server.server());
        AudioCapture capture(source, QString(), QString(), {.server = server.server()});
        test::CaptureRecorder recorder;
        recorder.attach(capture);
        recorder.start();
        ASSERT_TRUE(recorder.waitForFrames(3)) << AudioCapture::rawValue(source).toStdString();
        server.kill();
        ASSERT_TRUE(recorder.waitForFailure()) << AudioCapture::rawValue(source).toStdString();
        QTest::qWait(300);
        recorder.stop();
        EXPECT_EQ(recorder.failures().size(), 1u) << AudioCapture::rawValue(source).toStdString();
        EXPECT_FALSE(recorder.wrongThread());
    }
}

} // namespace
} // namespace vexa
