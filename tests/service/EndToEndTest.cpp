// The application's session model against the reference service as a real process: sign-in over
// HTTP, the session token in the real Secret Service, system sound captured from the real
// PulseAudio server of scripts/test-env while espeak-ng speech plays into its "speakers" sink, and
// the live session through to "complete" and the account status afterwards.
#include "ServiceHarness.h"

#include "account/AccountClient.h"
#include "account/Credentials.h"
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"

#include "support/RunTask.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace vexa::service::test {
namespace {

using vexa::test::runTask;

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sound server and the Secret Service of scripts/test-env must be there: without them
        // these tests fail, never skip.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("PULSE_SERVER")) << "run inside scripts/test-env";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside scripts/test-env";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        credentials = std::make_unique<Credentials>(QStringLiteral("com.vexasubtitle.test.e2e.%1").arg(info->name()));
        credentials->remove();
    }
    void TearDown() override
    {
        model.reset();
        if (credentials) {
            credentials->remove();
        }
    }

    // The model as the application makes it, pointed at `service`, signed in with the demo account.
    void signIn(const ServiceProcess& service, const QString& password)
    {
        store = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.json")));
        client = std::make_unique<AccountClient>(service.origin());
        SubtitleModel::Services services;
        services.defaults = store.get();
        services.translationModeDefaults = store.get();
        services.accountClient = client.get();
        services.credentials = credentials.get();
        model = std::make_unique<SubtitleModel>(services);
        model->setUsername(QStringLiteral("demo"));
        model->setPassword(password);
        runTask(model->login());
        ASSERT_TRUE(model->session().has_value()) << model->errorKey().value_or(QString()).toStdString();
        ASSERT_TRUE(model->status().has_value());
        ASSERT_TRUE(credentials->load().has_value()) << "the session is kept in the Secret Service";
    }

    // Plays `text` as speech into the default sink, which the "system" source records.
    void speak(const QString& text)
    {
        const QString wav = dir.filePath(QStringLiteral("speech.wav"));
        ASSERT_EQ(QProcess::execute(QStringLiteral("espeak-ng"),
                                    {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-s"),
                                     QStringLiteral("130"), QStringLiteral("-w"), wav, text}),
                  0);
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("speakers"), wav});
        ASSERT_TRUE(player.waitForStarted(patienceMs));
        // The model's capture runs on the event loop meanwhile.
        ASSERT_TRUE(QTest::qWaitFor([&] { return player.state() == QProcess::NotRunning; }, patienceMs));
        EXPECT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
    }

    std::optional<CaptionTimeline::Entry> originalLine(qint64 sequence) const
    {
        return model->sourceTimeline().entry(sequence);
    }
    std::optional<CaptionTimeline::Entry> translatedLine(const QString& target, qint64 sequence) const
    {
        const auto timeline = model->translationTimelineStates().find(target);
        if (timeline == model->translationTimelineStates().end()) {
            return std::nullopt;
        }
        return timeline->second.entry(sequence);
    }

    QTemporaryDir dir;
    std::unique_ptr<Credentials> credentials;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<AccountClient> client;
    std::unique_ptr<SubtitleModel> model;
};

TEST_F(EndToEnd, ScriptCaptionsAndTranslationsArriveAndTheQuotaShowsTheAudioSent)
{
    const QString script = dir.filePath(QStringLiteral("script.json"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"lines": [
          {"text": "Good morning everyone.", "start": 0, "end": 1000},
          {"text": "The cat is black.", "start": 1200, "end": 2500}]})");
    }
    ServiceProcess service(
        {QStringLiteral("--script"), script, QStringLiteral("--demo-password"), QStringLiteral("e2e secret")});
    signIn(service, QStringLiteral("e2e secret"));
    const double usedBefore = model->status()->quota.usedSeconds;

    model->setSource(SubtitleModel::Source::system);
    model->setTargets({QStringLiteral("en"), QStringLiteral("es"), QStringLiteral("ja")});
    model->selectTranslationMode(TranslationMode::realtime);
    // Frames flow at real-time pace while the session is live: at least from the end of the start
    // to the beginning of the stop, at most from the beginning of the start to the end of the stop.
    QElapsedTimer outer;
    outer.start();
    runTask(model->start());
    QElapsedTimer live;
    live.start();
    ASSERT_TRUE(model->active()) << model->errorKey().value_or(QString()).toStdString();
    EXPECT_EQ(model->statusKey(), QStringLiteral("live"));

    speak(QStringLiteral("Good morning everyone. The cat is black."));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto spanish = translatedLine(QStringLiteral("es"), 2);
            return spanish && spanish->final;
        },
        patienceMs));
    const double liveSeconds = live.elapsed() / 1000.0;
    runTask(model->stop());
    const double outerSeconds = outer.elapsed() / 1000.0;

    EXPECT_FALSE(model->active());
    EXPECT_EQ(model->statusKey(), QStringLiteral("ready"));
    EXPECT_FALSE(model->errorKey().has_value()) << model->errorKey()->toStdString();
    ASSERT_TRUE(originalLine(1));
    EXPECT_EQ(originalLine(1)->text, QStringLiteral("Good morning everyone."));
    EXPECT_TRUE(originalLine(1)->final);
    EXPECT_EQ(originalLine(2)->text, QStringLiteral("The cat is black."));
    ASSERT_TRUE(translatedLine(QStringLiteral("en"), 2));
    EXPECT_EQ(translatedLine(QStringLiteral("en"), 2)->text, QStringLiteral("The cat is black."));
    const QString spanish = translatedLine(QStringLiteral("es"), 2)->text;
    EXPECT_TRUE(spanish.contains(QStringLiteral("gato"))) << spanish.toStdString();
    EXPECT_FALSE(translatedLine(QStringLiteral("ja"), 2).has_value()) << "the service cannot translate into ja";
    EXPECT_FALSE(model->translationFailures().empty());

    // Every frame sent was charged, and the status the model shows after the stop says so. Slack
    // for the pacing: the first frame follows the start of the capture by up to a few frames, and
    // the stop flushes what the capture still buffers (at most one second of audio).
    ASSERT_TRUE(model->status().has_value());
    const double charged = model->status()->quota.usedSeconds - usedBefore;
    EXPECT_GT(charged, 2.5);
    EXPECT_GE(charged, liveSeconds - 0.3);
    EXPECT_LE(charged, outerSeconds + 1.0);
}

TEST_F(EndToEnd, PocketsphinxRecognisesSpeechPlayedOnTheSystem)
{
    ServiceProcess service({QStringLiteral("--recognizer"), QStringLiteral("pocketsphinx"),
                            QStringLiteral("--demo-password"), QStringLiteral("e2e secret")});
    signIn(service, QStringLiteral("e2e secret"));
    model->setSource(SubtitleModel::Source::system);
    model->setTargets({QStringLiteral("en")});
    model->selectTranslationMode(TranslationMode::complete);
    runTask(model->start());
    ASSERT_TRUE(model->active()) << model->errorKey().value_or(QString()).toStdString();

    speak(QStringLiteral("Hello world. This is a test of the caption service."));
    // The pause after the speech ends the utterance.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& entries = model->sourceTimeline().entries();
            return !entries.isEmpty() && entries.back().final;
        },
        patienceMs));
    runTask(model->stop());
    EXPECT_FALSE(model->errorKey().has_value()) << model->errorKey()->toStdString();
    const auto& entries = model->sourceTimeline().entries();
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_FALSE(entries.front().text.trimmed().isEmpty());
    RecordProperty("recognised", entries.front().text.toStdString());
    // Complete mode: the finished line comes back translated (into English, unchanged).
    EXPECT_TRUE(translatedLine(QStringLiteral("en"), entries.front().sequence).has_value());
}

TEST_F(EndToEnd, NoQuotaLeftRefusesTheStart)
{
    ServiceProcess service({QStringLiteral("--demo-minutes"), QStringLiteral("0"), QStringLiteral("--demo-password"),
                            QStringLiteral("e2e secret")});
    signIn(service, QStringLiteral("e2e secret"));
    model->setSource(SubtitleModel::Source::system);
    model->setTargets({QStringLiteral("en")});
    runTask(model->start());
    EXPECT_FALSE(model->active());
    EXPECT_EQ(model->errorKey(), QStringLiteral("quota_exceeded"));
}

} // namespace
} // namespace vexa::service::test
