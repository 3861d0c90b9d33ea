/*
 * Checks the demo mode that toggleDemo switches on and off. Entering it sets aside the live
 * captions, shows built-in samples for every language with status demo_status and a new timeline
 * epoch, and blocks live messages and export. Leaving it restores the saved captions exactly, but
 * the status becomes "ready". The fixture signs in during SetUp because the demo is refused
 * without a session or while busy. A separate test checks that logout also ends the demo.
 */
#include "account/AccountClient.h"
#include "account/Credentials.h"
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"
#include "support/LoopbackCaptionPeer.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vexa {
namespace {

using Entry = CaptionTimeline::Entry;

class DemoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The same SettingsStore fills both leading service slots.
        SubtitleModel::Services services{&store, &store};
        // The chooser counts its calls so tests can check that no export dialog was opened, and it
        // always answers with a file in the temporary directory.
        services.chooseExportDestination = [this](const QString&, const QList<ExportChoice>&) {
            ++exportDialogs;
            return std::optional<ExportDestination>({dir.filePath("export.txt"), ExportChoice{}});
        };
        model = std::make_unique<SubtitleModel>(services);
        model->setTargets({"en", "ja"});
        signIn();
    }

    void signIn() { model->setSession(AccountSession{"token", 0, AccountUser{"u", "tester", std::nullopt}}); }
    void apply(const char* message) { model->applyMessage(nlohmann::json::parse(message)); }

    // Captions as a live session leaves them.
    void liveCaptions()
    {
        model->setStatusKey("live");
        apply(R"({"type":"transcript","sequence":0,"text":"Guten Morgen","final":true})");
        apply(R"({"type":"transcript","sequence":1,"text":"Wie geht"})");
        apply(R"({"type":"translation","target":"en","sequence":0,"text":"Good morning"})");
        apply(R"({"type":"translation","target":"en","sequence":1,"text":"How are"})");
        apply(R"({"type":"translation","target":"ja","sequence":0,"text":"おはよう"})");
        apply(R"({"type":"translation_error","target":"ja","sequence":1})");
        ASSERT_EQ(model->statusKey(), "translation_degraded");
    }

    // dir comes before store because members are initialised in declaration order, and store's
    // initialiser calls dir.filePath.
    QTemporaryDir dir;
    SettingsStore store{dir.filePath("settings.json")};
    std::unique_ptr<SubtitleModel> model;
    int exportDialogs = 0;
};

TEST_F(DemoTest, ShowsTheSamplesSplitIntoPreviousAndCurrentSentences)
{
    const QUuid epoch = model->captionTimelineEpoch();
    model->toggleDemo();
    ASSERT_TRUE(model->demo());
    EXPECT_EQ(model->statusKey(), "demo_status");
    EXPECT_NE(model->captionTimelineEpoch(), epoch);

    // The demo shows one final Chinese transcript line at sequence 0, whatever the targets are.
    const QString chinese = "欢迎使用Vexa字幕。现在，你可以同时查看四种语言的实时字幕。";
    EXPECT_EQ(model->transcript(), chinese);
    EXPECT_EQ(model->sourceTranscript(), chinese);
    EXPECT_EQ(model->originalTimeline(), (SubtitleModel::Timeline{Entry{0, 0, chinese, true}}));

    EXPECT_EQ(model->translations().value("en"), "You can now follow live captions in four languages at once.");
    EXPECT_EQ(model->previousTranslations().value("en"), "Welcome to Vexa Subtitle.");
    EXPECT_EQ(model->translations().value("ja"), "4つの言語のリアルタイム字幕を同時に表示できます。");
    EXPECT_EQ(model->previousTranslations().value("ja"), "Vexa字幕へようこそ。");
    EXPECT_EQ(model->previousTranslations().value("zh"), "欢迎使用Vexa字幕。");

    // All eight languages, whatever the targets.
    ASSERT_EQ(model->translationTimelines().size(), 8);
    // Each sample language gets two final entries, sequence 0 holding the previous sentence and
    // sequence 1 the current one, matching its timeline state.
    for (const auto& [code, sample] : SubtitleModel::demoSamples()) {
        const SubtitleModel::Timeline timeline = model->translationTimelines().value(code);
        ASSERT_EQ(timeline.size(), 2) << code.toStdString();
        EXPECT_EQ(timeline[0], (Entry{0, 0, model->previousTranslations().value(code), true}));
        EXPECT_EQ(timeline[1], (Entry{1, 0, model->translations().value(code), true}));
        EXPECT_EQ(model->translationTimelineStates().at(code).entries(), timeline);
    }
}

TEST_F(DemoTest, LeavingRestoresTheLiveCaptionsExactly)
{
    liveCaptions();
    const QString transcript = model->transcript();
    const QString sourceTranscript = model->sourceTranscript();
    const auto originalTimeline = model->originalTimeline();
    const auto translationTimelines = model->translationTimelines();
    const auto translations = model->translations();
    const auto previous = model->previousTranslations();
    const auto history = model->history();
    const auto context = model->sourceContext().segments();
    const auto failures = model->translationFailures();

    model->toggleDemo();
    // While the demo runs nothing live gets in, and there is nothing to export.
    apply(R"({"type":"transcript","sequence":2,"text":"ignored","final":true})");
    EXPECT_EQ(model->history(), history);
    // The demo's captions are not exportable, so the export reports no_history before any dialog.
    model->exportTranscript();
    EXPECT_EQ(model->errorKey(), QStringLiteral("no_history"));
    EXPECT_EQ(exportDialogs, 0);

    const QUuid demoEpoch = model->captionTimelineEpoch();
    model->toggleDemo();
    EXPECT_FALSE(model->demo());
    EXPECT_FALSE(model->savedDemoText().has_value());
    EXPECT_NE(model->captionTimelineEpoch(), demoEpoch);
    // The status is not restored to the saved translation_degraded; leaving the demo sets "ready".
    EXPECT_EQ(model->statusKey(), "ready");
    EXPECT_EQ(model->transcript(), transcript);
    EXPECT_EQ(model->sourceTranscript(), sourceTranscript);
    EXPECT_EQ(model->originalTimeline(), originalTimeline);
    EXPECT_EQ(model->translationTimelines(), translationTimelines);
    EXPECT_EQ(model->translations(), translations);
    EXPECT_EQ(model->previousTranslations(), previous);
    EXPECT_EQ(model->history(), history);
    EXPECT_EQ(model->sourceContext().segments(), context);
    EXPECT_EQ(model->translationFailures(), failures);
    // The restored state goes on as if the demo had never been there.
    apply(R"({"type":"transcript","text":"Wie geht es"})");
    EXPECT_EQ(model->originalTimeline().back(), (Entry{1, 1, "Wie geht es", false}));
}

TEST_F(DemoTest, RefusedWhileSignedOutOrBusy)
{
    // Demo mode is refused when there is no session.
    model->setSession(std::nullopt);
    model->toggleDemo();
    EXPECT_FALSE(model->demo());
    signIn();
    // Demo mode is also refused while busy, and the status stays "ready".
    model->setBusy(true);
    model->toggleDemo();
    EXPECT_FALSE(model->demo());
    EXPECT_EQ(model->statusKey(), "ready");
}

TEST(DemoLogout, LoggingOutEndsTheDemoAndRestoresTheCaptions)
{
    // The loopback peer serves the account endpoint locally. Its origin, with the path cleared, is
    // the base address the AccountClient uses for logout.
    test::LoopbackCaptionPeer peer;
    QTemporaryDir dir;
    SettingsStore store(dir.filePath("settings.json"));
    QUrl origin = peer.baseUrl();
    origin.setPath(QString());
    AccountClient client(origin);
    // The process id makes the credentials name unique, so test runs happening at the same time do
    // not share stored credentials.
    Credentials credentials(QStringLiteral("vexa-demo-test-%1").arg(QCoreApplication::applicationPid()));
    SubtitleModel::Services services{&store, &store};
    services.accountClient = &client;
    services.credentials = &credentials;
    SubtitleModel model(services);
    model.setTargets({"en"});
    model.setSession(AccountSession{"token", 0, AccountUser{"u", "tester", std::nullopt}});
    model.applyMessage(nlohmann::json::parse(R"({"type":"translation","target":"en","sequence":3,"text":"Kept"})"));
    model.toggleDemo();
    ASSERT_TRUE(model.demo());
    // runTask drives the logout task to completion before the checks run.
    test::runTask(model.logout());
    EXPECT_FALSE(model.demo());
    EXPECT_FALSE(model.session().has_value());
    EXPECT_EQ(model.translations().value("en"), "Kept");
}

} // namespace
} // namespace vexa
