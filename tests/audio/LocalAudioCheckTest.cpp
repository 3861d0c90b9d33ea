/*
 * Tests LocalAudioCheck against the test sound server. A check captures from one source and
 * collects a level per frame. When it ends, it writes one pretty-printed JSON report named from
 * its start time: by a stop, by its own duration, or by a failure at start or while running. The
 * fixture gives each test a temporary report folder, a fixed clock and granted authorization, so
 * the report's path and fields are known in advance. Two plain tests cover the environment
 * overrides for device ids and the default report folder.
 */
#include "audio/LocalAudioCheck.h"

#include "PulseTestSupport.h"
#include "support/RunTask.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vexa {
namespace {

using Source = LocalAudioCheck::Source;

// 2023-11-14T22:13:20.9Z: the report's file name drops the fraction.
const QDateTime startTime = QDateTime::fromMSecsSinceEpoch(1'700'000'000'900, Qt::UTC);

// The temporary folder goes away with the fixture, so no report carries over into another test.
class LocalAudioCheckTest : public ::testing::Test {
protected:
    // The default is the check's own duration; a shorter one lets a test watch the check end by
    // itself.
    LocalAudioCheck::Options options(std::chrono::milliseconds duration = LocalAudioCheck::checkDuration)
    {
        LocalAudioCheck::Options result;
        result.reportFolder = folder.path() + QStringLiteral("/audio-checks");
        result.duration = duration;
        // A fixed clock makes both the file name and startedAt predictable.
        result.now = [] { return startTime; };
        // Granted authorization is what the report shows as microphoneAuthorized true.
        result.captureAuthorized = [] { return true; };
        return result;
    }

    // 1'700'000'000'900 ms truncates to 1700000000 whole seconds in the name.
    QString reportPath() const { return folder.path() + QStringLiteral("/audio-checks/check-1700000000.json"); }

    // If the file cannot be opened, the read is empty and parsing throws, which also fails the
    // test.
    nlohmann::json report() const
    {
        QFile file(reportPath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << reportPath().toStdString();
        return nlohmann::json::parse(file.readAll().toStdString());
    }

    QTemporaryDir folder;
};

TEST_F(LocalAudioCheckTest, ACheckThatRanReportsWhatArrived)
{
    // A half-scale sine into mic-feed; the peak bounds below rest on that amplitude.
    test::SignalPlayer player(QStringLiteral("mic-feed"), 1000, 0.5);
    LocalAudioCheck check(options());
    QSignalSpy finished(&check, &LocalAudioCheck::finished);
    test::runTask(check.start(Source::microphone, QString(), QString()));
    ASSERT_TRUE(check.running());
    EXPECT_TRUE(check.meter()->isRunning());
    // The test server's null sinks deliver a moment after the capture connects.
    ASSERT_TRUE(QTest::qWaitFor([&] { return check.meter()->level() > 0.3; }, 20000));
    // The count is taken once the tone is heard, and five more levels are awaited so that the
    // report holds audible frames.
    const std::size_t audible = check.levels().size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return check.levels().size() >= audible + 5; }, 20000));
    test::runTask(check.stop());
    EXPECT_FALSE(check.running());
    EXPECT_FALSE(check.failed());
    EXPECT_FALSE(check.meter()->isRunning());
    EXPECT_EQ(finished.count(), 1);

    const nlohmann::json json = report();
    EXPECT_EQ(json["audioUploaded"], false);
    EXPECT_EQ(json["audioWritten"], false);
    EXPECT_EQ(json["failed"], false);
    EXPECT_EQ(json["microphoneAuthorized"], true);
    EXPECT_EQ(json["source"], "microphone");
    EXPECT_EQ(json["startedAt"], "2023-11-14T22:13:20Z");
    // The report's samples match the check's count, and pcmSeconds divides them by 16000, the
    // capture rate.
    EXPECT_EQ(json["samples"].get<std::int64_t>(), check.samples());
    EXPECT_DOUBLE_EQ(json["pcmSeconds"].get<double>(), check.samples() / 16000.0);
    EXPECT_EQ(json["levelsPer100ms"].get<std::vector<double>>(), check.levels());
    // Paced frames are full; the flush at stop may add a shorter one, counted too.
    EXPECT_GE(check.samples(), static_cast<std::int64_t>(check.levels().size() - 1) * 1600);
    // A sine of amplitude 0.5; where it starts abruptly (or where a late buffer leaves a gap) the
    // band-limited resampler rings a little above it.
    EXPECT_GT(json["peak"].get<double>(), 0.47);
    EXPECT_LT(json["peak"].get<double>(), 0.6);
    // One level per 100 ms, so 12 levels give about 1.2 s; the margin allows for the one shorter
    // flush frame.
    EXPECT_NEAR(json["pcmSeconds"].get<double>(), static_cast<double>(check.levels().size()) / 10, 0.11);

    // Pretty-printed, keys in sorted order.
    QFile file(reportPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains('\n'));
    // Starting at -1 lets the first key sit anywhere, while a missing key gives -1 and fails.
    qsizetype previous = -1;
    for (const char* key :
         {"\"audioUploaded\"", "\"audioWritten\"", "\"failed\"", "\"levelsPer100ms\"", "\"microphoneAuthorized\"",
          "\"pcmSeconds\"", "\"peak\"", "\"samples\"", "\"source\"", "\"startedAt\""}) {
        const qsizetype at = text.indexOf(key);
        EXPECT_GT(at, previous) << key;
        previous = at;
    }
}

TEST_F(LocalAudioCheckTest, ACheckStoppedBeforeAnyFrameReportsNothingReceived)
{
    LocalAudioCheck check(options());
    // The start task is held, not run, so the stop arrives before the capture has connected.
    auto starting = check.start(Source::system, QString(), QString());
    test::runTask(check.stop());
    // The start finishes only after the stop, and the check must still end not running with an
    // empty report.
    test::runTask(std::move(starting));
    EXPECT_FALSE(check.running());
    EXPECT_FALSE(check.failed());

    const nlohmann::json json = report();
    EXPECT_EQ(json["samples"], 0);
    EXPECT_EQ(json["pcmSeconds"], 0);
    EXPECT_EQ(json["peak"], 0);
    EXPECT_EQ(json["levelsPer100ms"], nlohmann::json::array());
    EXPECT_EQ(json["failed"], false);
    EXPECT_EQ(json["source"], "system");
}

TEST_F(LocalAudioCheckTest, AFailedStartStillWritesAReport)
{
    LocalAudioCheck check(options());
    QSignalSpy failed(&check, &LocalAudioCheck::failedChanged);
    // An unknown device makes the start fail, yet the report is written with failed true.
    test::runTask(check.start(Source::microphone, QStringLiteral("no-such-device"), QString()));
    EXPECT_TRUE(check.failed());
    EXPECT_FALSE(check.running());
    EXPECT_GE(failed.count(), 1);
    const nlohmann::json json = report();
    EXPECT_EQ(json["failed"], true);
    EXPECT_EQ(json["levelsPer100ms"], nlohmann::json::array());
    EXPECT_EQ(json["samples"], 0);
}

TEST_F(LocalAudioCheckTest, ACaptureFailureWhileRunningEndsTheCheckAsFailed)
{
    // A private server with one null sink, so killing it leaves the shared test server alone.
    test::PrivatePulseServer server({QStringLiteral("module-null-sink sink_name=speakers")});
    auto settings = options();
    // The check's captures connect to the private server instead of the default one.
    settings.captureFactory = audioCaptureFactory({.server = server.server()});
    LocalAudioCheck check(settings);
    QSignalSpy finished(&check, &LocalAudioCheck::finished);
    test::runTask(check.start(Source::system, QString(), QString()));
    ASSERT_TRUE(check.running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !check.levels().empty(); }, 20000));
    // Losing the server while capturing must finish the check as failed, exactly once.
    server.kill();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 20000));
    EXPECT_TRUE(check.failed());
    EXPECT_FALSE(check.running());
    EXPECT_FALSE(check.meter()->isRunning());
    const nlohmann::json json = report();
    EXPECT_EQ(json["failed"], true);
    // The report keeps every level gathered before the failure.
    EXPECT_EQ(json["levelsPer100ms"].size(), check.levels().size());
}

TEST_F(LocalAudioCheckTest, EndsByItselfAndWritesOneReportWhateverStopsIt)
{
    // A 400 ms duration ends the check by itself after about four levels.
    LocalAudioCheck check(options(std::chrono::milliseconds(400)));
    QSignalSpy finished(&check, &LocalAudioCheck::finished);
    test::runTask(check.start(Source::microphone, QString(), QString()));
    ASSERT_TRUE(check.running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 20000));
    EXPECT_FALSE(check.running());
    EXPECT_FALSE(check.failed());
    EXPECT_FALSE(report()["levelsPer100ms"].empty());

    // Stops after the end (the user, a late failure) write nothing more.
    QFile::remove(reportPath());
    // Both stops are requested before either runs.
    auto first = check.stop();
    auto second = check.stop();
    test::runTask(std::move(first));
    test::runTask(std::move(second));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(QFile::exists(reportPath()));
}

TEST_F(LocalAudioCheckTest, TwoQuickStopsWriteOneReport)
{
    LocalAudioCheck check(options());
    QSignalSpy finished(&check, &LocalAudioCheck::finished);
    test::runTask(check.start(Source::microphone, QString(), QString()));
    auto first = check.stop();
    auto second = check.stop();
    test::runTask(std::move(first));
    test::runTask(std::move(second));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(QFile::exists(reportPath()));
    // Exactly one file in the folder: the second stop wrote no other report.
    EXPECT_EQ(QDir(folder.path() + QStringLiteral("/audio-checks")).entryList(QDir::Files).size(), 1);
}

TEST(LocalAudioCheck, TheEnvironmentChoosesTheDevicesEvenWhenEmpty)
{
    qunsetenv("VEXA_CHECK_OUTPUT_UID");
    EXPECT_EQ(LocalAudioCheck::outputUID(QStringLiteral("speakers")), QStringLiteral("speakers"));
    qputenv("VEXA_CHECK_OUTPUT_UID", "");
    // An empty variable still wins over the argument and yields an empty id.
    EXPECT_EQ(LocalAudioCheck::outputUID(QStringLiteral("speakers")), QString());
    qunsetenv("VEXA_CHECK_OUTPUT_UID");
    qputenv("VEXA_CHECK_MICROPHONE_UID", "mic9");
    EXPECT_EQ(LocalAudioCheck::microphoneUID(QStringLiteral("mic")), QStringLiteral("mic9"));
    qunsetenv("VEXA_CHECK_MICROPHONE_UID");
    EXPECT_EQ(LocalAudioCheck::microphoneUID(QStringLiteral("mic")), QStringLiteral("mic"));
}

TEST(LocalAudioCheck, ReportsGoToTheApplicationDataFolder)
{
    // The default folder lies under the platform's generic data location.
    EXPECT_EQ(LocalAudioCheck::defaultReportFolder(),
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                  QStringLiteral("/com.vexasubtitle.app/audio-checks"));
}

} // namespace
} // namespace vexa
