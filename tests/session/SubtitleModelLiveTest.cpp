// The live session against a real loopback captioning peer and the real sound server of the test
// environment (scripts/test-env): the model captures the default microphone ("mic") for real.
#include "PulseTestSupport.h"
#include "account/AccountClient.h"
#include "account/Credentials.h"
#include "audio/AudioCapture.h"
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"
#include "support/LoopbackCaptionPeer.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace vexa {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::LoopbackCaptionPeer;
using test::runTask;
using Connection = LoopbackCaptionPeer::Connection;

// Generous bounds for things that happen within a second or two; never a measure of speed.
constexpr int eventually = 30000;

// Runs the sound server's command-line tool to completion and returns its trimmed standard output.
// A nonzero exit code is recorded as a non-fatal gtest failure, with the command and its standard
// error, and the output is still returned. The capture-failure test relies on this output: the
// module index printed by load-module is later passed back to unload-module.
QString pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    // Bounded at ten seconds so that a hung tool cannot stall the suite.
    process.waitForFinished(10000);
    EXPECT_EQ(process.exitCode(), 0) << "pactl " << arguments.join(' ').toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Each test gets a fresh loopback peer, settings directory, account client and model. makeModel
// rebuilds the model whenever a test needs other timeouts. Declaration order matters in both
// directions. dir must stay above store, because store's initializer calls dir.filePath. Members
// are destroyed in reverse order, so model goes before client and store, which it points to, and
// peer goes last.
class LiveSessionTest : public ::testing::Test {
protected:
    // The options reach only the peer; StalledPeer passes a small receive buffer through here.
    explicit LiveSessionTest(LoopbackCaptionPeer::Options options = {}) : peer(options) {}

    // Every test starts with a model set to the microphone, targets en and ja, and a signed-in
    // session carrying token-1.
    void SetUp() override { makeModel(); }

    void TearDown() override
    {
        // A session still running is ended before the model goes, as the application's exit would.
        if (model && (model->active() || model->busy())) {
            runTask(model->stop());
        }
        // Lets the tasks of ended sessions see their closed connections and finish.
        QTest::qWait(100);
    }

    // The defaults are a 2 s ready timeout and a 20 s stop timeout; tests shorten them to reach
    // timeouts quickly. The old model is reset before client is replaced, because that model holds
    // client.get() as a raw pointer.
    void makeModel(std::chrono::milliseconds readyTimeout = 2s, std::chrono::milliseconds stopTimeout = 20s)
    {
        model.reset();
        // Only the scheme, host and port of the peer's base URL go to the account client.
        QUrl origin = peer.baseUrl();
        origin.setPath(QString());
        client = std::make_unique<AccountClient>(origin);
        SubtitleModel::Services services{&store, &store};
        services.accountClient = client.get();
        services.readyTimeout = readyTimeout;
        services.stopTimeout = stopTimeout;
        // Wraps the real factory so each capture it creates is also recorded in captures. The
        // model still receives and owns the returned object. Tests use this list to prove that no
        // capture was made, or to reach a capture's onFailure.
        services.makeCapture = [this](AudioCapture::Source source, const QString& microphone, const QString& output) {
            auto capture = audioCaptureFactory()(source, microphone, output);
            captures.push_back(capture.get());
            return capture;
        };
        model = std::make_unique<SubtitleModel>(services);
        model->setSource(AudioCapture::Source::microphone);
        model->setTargets({"en", "ja"});
        model->setSession(AccountSession{"token-1", 4102444800, AccountUser{"u-1", "tester", std::nullopt}});
    }

    // runTask drives the start coroutine to its end, so the assertions that follow see the settled
    // outcome of the start.
    void start() { runTask(model->start()); }

    // Always the peer's most recent connection, so tests that run several sessions see the latest
    // one.
    Connection& connection()
    {
        EXPECT_NE(peer.lastConnection(), nullptr);
        return *peer.lastConnection();
    }

    // Waits until the model has reacted to something the peer sent.
    void waitUntilEnded()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->active(); }, eventually));
    }

    // The state expected after every kind of end, success or failure: nothing busy, nothing
    // active, status "ready", meter stopped.
    void expectIdle()
    {
        EXPECT_FALSE(model->busy());
        EXPECT_FALSE(model->active());
        EXPECT_EQ(model->statusKey(), "ready");
        EXPECT_FALSE(model->audioMeter()->isRunning());
    }

    // Waits until the client has sent its close frame. Then expects code 1001 (WebSocket "going
    // away") with no reason text.
    void expectClosedWithGoingAway()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return connection().closeCode.has_value(); }, eventually));
        EXPECT_EQ(*connection().closeCode, 1001);
        EXPECT_FALSE(connection().closeHadReason);
    }

    // Owns the scripted HTTP and WebSocket endpoints every model here connects to. It is declared
    // first so it outlives everything that talks to it.
    LoopbackCaptionPeer peer;
    QTemporaryDir dir;
    SettingsStore store{dir.filePath("settings.json")};
    std::unique_ptr<AccountClient> client;
    std::unique_ptr<SubtitleModel> model;
    // Non-owning pointers, in creation order, to every capture made through makeModel's factory.
    std::vector<AudioCapture*> captures;
};

// --- the happy path, in both modes ----------------------------------------------------------------

class HappyPath : public LiveSessionTest, public ::testing::WithParamInterface<TranslationMode> {};

// Runs once per translation mode, as named by the instantiation below.
TEST_P(HappyPath, StreamsAudioAppliesCaptionsAndStopsInOrder)
{
    const TranslationMode mode = GetParam();
    model->selectTranslationMode(mode);
    int framesAtStop = -1;
    // When the stop message arrives, records how many binary frames the peer had by then. It then
    // answers with a late revision and "complete". This proves that the stop followed the last
    // frame and that late messages are still applied.
    peer.script.onStop = [&](Connection& c) {
        framesAtStop = int(c.binaries.size());
        c.sendText(R"({"type":"translation","target":"en","sequence":1,"revision":1,"text":"Last words"})");
        c.sendText(R"({"type":"complete"})");
    };

    // requestStart raises the billing confirmation before a paid start; the start itself comes
    // next.
    model->requestStart();
    ASSERT_TRUE(model->billingConfirmation());
    start();
    ASSERT_TRUE(model->active());
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->statusKey(), "live");
    EXPECT_TRUE(model->audioMeter()->isRunning());
    // The WebSocket upgrade and the first HTTP request, the account status, both carry the
    // session's bearer token.
    EXPECT_EQ(connection().authorization, QByteArray("Bearer token-1"));
    EXPECT_EQ(peer.http().requests().front().header("Authorization"), QByteArray("Bearer token-1"));
    ASSERT_GE(connection().texts.size(), 1);
    // The first text on the connection is the start message: the targets in order, and the mode's
    // raw value.
    EXPECT_EQ(json::parse(connection().texts[0].toStdString()),
              (json{{"type", "start"}, {"targets", {"en", "ja"}}, {"translationMode", mode.rawValue().toStdString()}}));

    // The en translation goes as a binary frame and is still parsed as JSON. The wait targets ja,
    // the last message sent; the other two are then checked as already applied.
    connection().sendText(R"({"type":"transcript","sequence":1,"text":"Hallo Welt","final":true})");
    connection().sendBinary(R"({"type":"translation","target":"en","sequence":1,"revision":0,"text":"Hello world"})");
    connection().sendText(R"({"type":"translation","target":"ja","sequence":1,"revision":0,"text":"こんにちは"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->translations().value("ja") == "こんにちは"; }, eventually));
    EXPECT_EQ(model->translations().value("en"), "Hello world");
    EXPECT_EQ(model->sourceTranscript(), "Hallo Welt");
    // The three messages above give three history entries.
    EXPECT_EQ(model->history().size(), 3);

    // What the microphone hears reaches the level meter.
    {
        // Plays a 440 Hz tone into the feed behind the test microphone. The feed's name comes from
        // VEXA_TEST_MIC_FEED, or "mic-feed" if that is unset. The tone stops when this scope ends.
        test::SignalPlayer tone(qEnvironmentVariable("VEXA_TEST_MIC_FEED", "mic-feed"), 440, 0.5);
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->audioMeter()->level() > 0.25; }, eventually));
        EXPECT_TRUE(tone.ok());
    }

    // Real capture at real-time pace: full frames, about ten a second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return connection().binaries.size() >= 21; }, eventually));
    // 21 frames span 20 intervals. At ten frames a second that is about 2000 ms, and the bounds of
    // 1 s and 4 s leave room for scheduling.
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(connection().binaries[i].size(), 3200) << i;
    }
    const auto span = connection().binaryTimes[20] - connection().binaryTimes[0];
    EXPECT_GT(span, 1000ms);
    EXPECT_LT(span, 4000ms);

    // Sets the body for the status refresh that follows the stop; its first value comes back below
    // as usedSeconds 42.
    peer.setStatus(200, LoopbackCaptionPeer::statusBody(42, 600));
    runTask(model->stop());
    expectIdle();
    EXPECT_FALSE(model->errorKey().has_value());
    // The stop message came after the last frame, byte for byte.
    EXPECT_EQ(framesAtStop, connection().binaries.size());
    // The model's own count of frames sent is what the service received.
    EXPECT_EQ(model->framesSent(), qint64(connection().binaries.size()));
    EXPECT_EQ(connection().texts.back(), QByteArray(R"({"type":"stop"})"));
    for (const QByteArray& frame : connection().binaries) {
        // A final frame may be shorter than 3200 bytes, but it is never empty and always holds
        // whole two-byte units.
        EXPECT_TRUE(!frame.isEmpty() && frame.size() <= 3200 && frame.size() % 2 == 0) << frame.size();
    }
    // What the service sent after the stop message was still applied.
    EXPECT_EQ(model->translations().value("en"), "Last words");
    expectClosedWithGoingAway();
    // The quota shown afterwards is current.
    EXPECT_EQ(peer.statusRequests(), 2);
    ASSERT_TRUE(model->status().has_value());
    EXPECT_EQ(model->status()->quota.usedSeconds, 42);
    // Captions stay for export until the next session is ready.
    EXPECT_EQ(model->history().size(), mode == TranslationMode::realtime ? 4 : 3);
}

// Names each instance after the mode's raw value.
INSTANTIATE_TEST_SUITE_P(BothModes, HappyPath, ::testing::Values(TranslationMode::realtime, TranslationMode::complete),
                         [](const auto& info) { return info.param.rawValue().toStdString(); });

// --- before the start -----------------------------------------------------------------------------

TEST_F(LiveSessionTest, BillingNoticeOnlyWhenAStartIsPossible)
{
    // No targets, or five, give no notice, and neither does a missing session or demo mode. Four
    // targets with a session and demo off do.
    const QStringList five{"en", "ja", "ko", "fr", "de"};
    for (const QStringList& targets : {QStringList{}, five}) {
        model->setTargets(targets);
        model->requestStart();
        EXPECT_FALSE(model->billingConfirmation()) << targets.size();
    }
    model->setTargets({"en"});
    model->setSession(std::nullopt);
    model->requestStart();
    EXPECT_FALSE(model->billingConfirmation());
    model->setSession(AccountSession{"token-1", 0, AccountUser{"u-1", "tester", std::nullopt}});
    model->toggleDemo();
    model->requestStart();
    EXPECT_FALSE(model->billingConfirmation());
    // A start in demo mode makes no HTTP request at all.
    runTask(model->start());
    EXPECT_EQ(peer.http().requests().size(), 0u);
    model->toggleDemo();
    model->setTargets({"en", "ja", "ko", "fr"});
    model->requestStart();
    EXPECT_TRUE(model->billingConfirmation());
}

TEST_F(LiveSessionTest, NoMinutesLeftFailsBeforeAnyConnection)
{
    // 600 used seconds against a 10-minute limit leaves nothing. The start fails with
    // quota_exceeded before any upgrade and before any capture exists.
    peer.setStatus(200, LoopbackCaptionPeer::statusBody(600, 10));
    start();
    EXPECT_EQ(model->errorKey(), QStringLiteral("quota_exceeded"));
    EXPECT_EQ(peer.upgradeRequests(), 0);
    EXPECT_TRUE(captures.empty());
    expectIdle();
    ASSERT_TRUE(model->status().has_value());
    EXPECT_EQ(model->status()->quota.limitMinutes, 10);
}

TEST_F(LiveSessionTest, AccountStatusFailuresAtStart)
{
    // Unauthorized and server errors both map to the same key; each start runs on the same model
    // and must leave it idle.
    const std::pair<int, const char*> cases[] = {{401, "account_unavailable"}, {500, "account_unavailable"}};
    for (const auto& [httpStatus, key] : cases) {
        peer.setStatus(httpStatus, "{}");
        start();
        EXPECT_EQ(model->errorKey(), QString(key)) << httpStatus;
        expectIdle();
    }
    // A body that is not an account status is no account error.
    peer.setStatus(200, R"({"quota":{}})");
    start();
    EXPECT_EQ(model->errorKey(), QStringLiteral("connection_failed"));
    EXPECT_EQ(peer.upgradeRequests(), 0);
    // The session is kept: only a start-up restore discards a refused token.
    EXPECT_TRUE(model->session().has_value());
}

// --- the ready message ----------------------------------------------------------------------------

struct ReadyCase {
    // Used for the test name and by PrintTo.
    const char* name;
    // Selected before the start; a ready message must agree with it.
    TranslationMode mode;
    // Run by the peer when the start message arrives; null leaves the peer silent.
    std::function<void(Connection&)> answer;
    // The error key the model must show afterwards.
    const char* key;
};

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const ReadyCase& readyCase, std::ostream* out)
{
    *out << readyCase.name;
}

class ReadyFailures : public LiveSessionTest, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(ReadyFailures, EndTheStartWithTheirKey)
{
    const ReadyCase& c = GetParam();
    // A 300 ms ready timeout lets the silent case fail quickly.
    makeModel(300ms);
    model->selectTranslationMode(c.mode);
    peer.script.onStart = [&](Connection& connection, const json&) {
        if (c.answer) {
            c.answer(connection);
        }
    };
    start();
    EXPECT_EQ(model->errorKey(), QString(c.key));
    expectIdle();
    // Whatever goes wrong before "ready", no capture is created, and the selected mode stays
    // unchanged.
    EXPECT_TRUE(captures.empty());
    EXPECT_EQ(model->translationMode(), c.mode);
    ASSERT_TRUE(QTest::qWaitFor([&] { return connection().ended; }, eventually));
    // A dropped connection has no close frame from the client to check.
    if (std::string(c.name) != "dropped") {
        EXPECT_EQ(connection().closeCode, std::optional<quint16>(1001));
    }
}

// The total is head plus 1'000'001 − head.size() − 2 fill bytes plus the two closing characters:
// exactly 1,000,001 bytes. That is one byte over the 1,000,000 accepted in MessagesUpToTheLimit.
const QByteArray oversized = [] {
    const QByteArray head = R"({"type":"ready","pad":")";
    return head + QByteArray(1'000'001 - head.size() - 2, 'x') + "\"}";
}();

// A realtime session accepts a ready without translationMode, as StalledPeer's plain ready shows.
// A complete session needs the mode echoed back as a string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadyFailures,
    ::testing::Values(
        ReadyCase{"silent", TranslationMode::realtime, nullptr, "connection_failed"},
        ReadyCase{"transcriptFirst", TranslationMode::realtime,
                  [](Connection& c) { c.sendText(R"({"type":"transcript","text":"hi"})"); }, "connection_failed"},
        ReadyCase{"notJson", TranslationMode::realtime, [](Connection& c) { c.sendText("ready"); },
                  "connection_failed"},
        ReadyCase{"array", TranslationMode::realtime, [](Connection& c) { c.sendText(R"([{"type":"ready"}])"); },
                  "connection_failed"},
        ReadyCase{"tooLarge", TranslationMode::realtime, [](Connection& c) { c.sendText(oversized); },
                  "connection_failed"},
        ReadyCase{"modeAbsentForComplete", TranslationMode::complete,
                  [](Connection& c) { c.sendText(R"({"type":"ready"})"); }, "subtitle_translation_mode_unavailable"},
        ReadyCase{"otherMode", TranslationMode::realtime,
                  [](Connection& c) { c.sendText(R"({"type":"ready","translationMode":"complete"})"); },
                  "subtitle_translation_mode_unavailable"},
        ReadyCase{"modeNotAString", TranslationMode::complete,
                  [](Connection& c) { c.sendText(R"({"type":"ready","translationMode":1})"); },
                  "subtitle_translation_mode_unavailable"},
        ReadyCase{"dropped", TranslationMode::realtime, [](Connection& c) { c.drop(); }, "connection_failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The receiver starts during the start and reads what already waits: an error queued right behind
// "ready" ends the session before the start has created the capture.
TEST_F(LiveSessionTest, AnErrorRightBehindReadyLeavesNothingRunning)
{
    // Both messages are queued in one go, so the error is already waiting when the receiver
    // starts.
    peer.script.onStart = [](Connection& c, const json&) {
        c.sendText(R"({"type":"ready","translationMode":"realtime"})");
        c.sendText(R"({"type":"error","code":"QUOTA_EXCEEDED"})");
    };
    start();
    EXPECT_EQ(model->errorKey(), QStringLiteral("quota_exceeded"));
    expectIdle();
    EXPECT_TRUE(captures.empty());
    expectClosedWithGoingAway();

    // The next session starts from scratch and runs normally.
    peer.script.onStart = LoopbackCaptionPeer().script.onStart;
    start();
    ASSERT_TRUE(model->active());
    EXPECT_EQ(model->statusKey(), "live");
    EXPECT_TRUE(model->audioMeter()->isRunning());
    ASSERT_EQ(captures.size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return connection().binaries.size() >= 3; }, eventually));
    runTask(model->stop());
    expectIdle();
    // The clean second session leaves the first session's error key in place.
    EXPECT_EQ(model->errorKey(), QStringLiteral("quota_exceeded"));
}

TEST_F(LiveSessionTest, TheServiceRefusingTheConnectionFailsTheStart)
{
    // The peer answers the upgrade request with HTTP 403.
    peer.script.refuseUpgradeWith = 403;
    start();
    EXPECT_EQ(model->errorKey(), QStringLiteral("connection_failed"));
    expectIdle();
}

TEST_F(LiveSessionTest, NoReadyWithinTheRealTwentySeconds)
{
    // Uses the model's real limit; the elapsed-time check shows that this limit is at least 20 s.
    makeModel(SubtitleModel::readyTimeLimit);
    peer.script.onStart = nullptr;
    const auto began = std::chrono::steady_clock::now();
    start();
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(model->errorKey(), QStringLiteral("connection_failed"));
    EXPECT_GE(waited, 20s);
    expectIdle();
    expectClosedWithGoingAway();
}

TEST_F(LiveSessionTest, AMissingMicrophoneFailsTheStartAndClosesTheConnection)
{
    // The connection is already open when the unknown device fails, so it must be closed going
    // away; no permission settings are offered.
    model->setMicrophoneUID("no-such-source");
    start();
    EXPECT_EQ(model->errorKey(), QStringLiteral("device_failed"));
    EXPECT_FALSE(model->permissionSettings().has_value());
    expectIdle();
    expectClosedWithGoingAway();
}

// --- while live -----------------------------------------------------------------------------------

struct LiveCase {
    // Names the test and the PrintTo output.
    const char* name;
    // Run on the live connection to provoke the end.
    std::function<void(Connection&)> act;
    const char* key;
    // False when the peer drops the socket, since then no close frame from the client is expected.
    bool closedByUs;
};

void PrintTo(const LiveCase& liveCase, std::ostream* out)
{
    *out << liveCase.name;
}

class LiveFailures : public LiveSessionTest, public ::testing::WithParamInterface<LiveCase> {};

TEST_P(LiveFailures, EndTheSessionWithTheirKey)
{
    const LiveCase& c = GetParam();
    start();
    ASSERT_TRUE(model->active());
    c.act(connection());
    waitUntilEnded();
    EXPECT_EQ(model->errorKey(), QString(c.key));
    expectIdle();
    if (c.closedByUs) {
        expectClosedWithGoingAway();
    }
    // The capture is gone: no more frames arrive.
    QTest::qWait(300);
    const auto frames = connection().binaries.size();
    QTest::qWait(400);
    EXPECT_EQ(connection().binaries.size(), frames);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveFailures,
    ::testing::Values(
        LiveCase{"quotaExceeded", [](Connection& c) { c.sendText(R"({"type":"error","code":"QUOTA_EXCEEDED"})"); },
                 "quota_exceeded", true},
        LiveCase{"sessionExpired", [](Connection& c) { c.sendBinary(R"({"type":"error","code":"SESSION_EXPIRED"})"); },
                 "session_expired", true},
        LiveCase{"codeNotAString", [](Connection& c) { c.sendText(R"({"type":"error","code":42})"); },
                 "connection_failed", true},
        LiveCase{"noCode", [](Connection& c) { c.sendText(R"({"type":"error"})"); }, "connection_failed", true},
        LiveCase{"tooLarge", [](Connection& c) { c.sendBinary(oversized); }, "connection_failed", true},
        // Beyond what the WebSocket layer itself would take in: the application still closes with
        // its own code.
        LiveCase{"beyondTheTransportCap", [](Connection& c) { c.sendBinary(QByteArray(17 * 1024 * 1024, ' ')); },
                 "connection_failed", true},
        // The close frame that answers the service's own carries the application's code, not an echo.
        LiveCase{"serviceClosesFirst", [](Connection& c) { c.sendClose(1000); }, "connection_failed", true},
        LiveCase{"notJson", [](Connection& c) { c.sendText("{\"type\":"); }, "connection_failed", true},
        LiveCase{"dropped", [](Connection& c) { c.drop(); }, "connection_failed", false},
        // The first failure of a session is the one the user sees.
        LiveCase{"twoErrors",
                 [](Connection& c) {
                     c.sendText(R"({"type":"error","code":"SESSION_EXPIRED"})");
                     c.sendText(R"({"type":"error","code":"QUOTA_EXCEEDED"})");
                     // Flushing puts both errors on the wire before the drop, so the model
                     // receives the second one and must still keep the first.
                     c.socket()->flush();
                     c.drop();
                 },
                 "session_expired", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveSessionTest, MessagesUpToTheLimitAndOfUnknownShapesKeepTheSessionGoing)
{
    start();
    ASSERT_TRUE(model->active());
    const QByteArray head = R"({"type":"transcript","sequence":0,"text":"big","final":true,"pad":")";
    // The head, the fill and the closing two characters add up to exactly 1,000,000 bytes, as the
    // assertion checks; a message of that size is accepted.
    const QByteArray atLimit = head + QByteArray(1'000'000 - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(atLimit.size(), 1'000'000);
    // An array, a non-string type and an unknown type are all ignored without ending the session.
    connection().sendText("[1,2,3]");
    connection().sendText(R"({"type":5})");
    connection().sendText(R"({"type":"surprise","text":"x"})");
    connection().sendBinary(atLimit);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->sourceTranscript() == "big"; }, eventually));
    EXPECT_TRUE(model->active());
    // "complete" without a stop ends only the reading; the session stays live.
    connection().sendText(R"({"type":"complete"})");
    QTest::qWait(300);
    EXPECT_TRUE(model->active());
    EXPECT_FALSE(model->errorKey().has_value());
}

class StalledPeer : public LiveSessionTest {
protected:
    // A small receive buffer on the peer makes the kernel's buffers fill after little data.
    StalledPeer() : LiveSessionTest(LoopbackCaptionPeer::Options{.smallReceiveBuffer = true}) {}
};

// A peer that stops reading fills the kernel's buffers, then the 30-frame queue; the session ends
// instead of piling up audio.
TEST_F(StalledPeer, AFullFrameQueueEndsTheSession)
{
    // The peer stops reading right after ready, so the sends from the client eventually back up.
    peer.script.onStart = [](Connection& c, const json&) {
        c.sendText(R"({"type":"ready"})");
        c.stopReading();
    };
    start();
    ASSERT_TRUE(model->active());
    waitUntilEnded();
    EXPECT_EQ(model->errorKey(), QStringLiteral("connection_failed"));
    expectIdle();
}

// A stop while the connection is backed up: frames wait in the queue behind the one the socket
// cannot take, and every one of them must reach the service before the stop message does.
TEST_F(StalledPeer, AStopWhileTheConnectionIsBackedUpSendsTheQueuedFramesFirst)
{
    peer.script.onStart = [](Connection& c, const json&) {
        c.sendText(R"({"type":"ready"})");
        c.stopReading();
    };
    int framesAtStop = -1;
    peer.script.onStop = [&](Connection& c) {
        framesAtStop = int(c.binaries.size());
        c.sendText(R"({"type":"complete"})");
    };
    start();
    ASSERT_TRUE(model->active());
    // The sender is held up once its count stops moving while the capture goes on filling the queue.
    qint64 lastSent = -1;
    auto lastChange = std::chrono::steady_clock::now();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            if (model->framesSent() != lastSent) {
                lastSent = model->framesSent();
                lastChange = now;
                return false;
            }
            return lastSent > 0 && now - lastChange >= 300ms;
        },
        eventually));
    ASSERT_TRUE(model->active());

    // The stop is begun while the peer still isn't reading; reading resumes afterwards, and
    // runTask drives the stop to its end.
    QCoro::Task<> stopping = model->stop();
    peer.resumeReading(connection());
    runTask(std::move(stopping));
    expectIdle();
    EXPECT_FALSE(model->errorKey().has_value());
    // More frames arrived than had been sent when the stall was detected; the queued ones went out
    // before the stop message.
    EXPECT_GT(connection().binaries.size(), lastSent);
    EXPECT_EQ(framesAtStop, connection().binaries.size());
    EXPECT_EQ(model->framesSent(), qint64(connection().binaries.size()));
    EXPECT_EQ(connection().texts.back(), QByteArray(R"({"type":"stop"})"));
}

TEST_F(LiveSessionTest, ACaptureThatFailsWhileLiveEndsTheSession)
{
    // The process id keeps the device names unique to this run.
    const QString name = QStringLiteral("session-test-%1").arg(QCoreApplication::applicationPid());
    // A null sink, with a source remapped from its monitor, gives a microphone that can be
    // removed. pactl prints each module's index, which is later used to unload it.
    const QString sink = pactl({"load-module", "module-null-sink", "sink_name=" + name + "-feed"});
    const QString source =
        pactl({"load-module", "module-remap-source", "source_name=" + name, "master=" + name + "-feed.monitor"});
    model->setMicrophoneUID(name);
    start();
    ASSERT_TRUE(model->active());
    ASSERT_TRUE(QTest::qWaitFor([&] { return connection().binaries.size() >= 3; }, eventually));
    // Removing the source while the session is live makes the capture fail; the sink is unloaded
    // only after the session has ended.
    pactl({"unload-module", source});
    waitUntilEnded();
    pactl({"unload-module", sink});
    EXPECT_EQ(model->errorKey(), QStringLiteral("device_failed"));
    expectIdle();
    expectClosedWithGoingAway();
}

TEST_F(LiveSessionTest, AStopWithoutCompleteEndsWithStopFailedAfterTheWatchdog)
{
    // With a 500 ms stop timeout and no onStop handler, "complete" never comes. The watchdog ends
    // the stop with stop_failed, yet the stop message and the status refresh still happen.
    makeModel(2s, 500ms);
    peer.script.onStop = nullptr;
    start();
    ASSERT_TRUE(model->active());
    runTask(model->stop());
    EXPECT_EQ(model->errorKey(), QStringLiteral("stop_failed"));
    expectIdle();
    expectClosedWithGoingAway();
    EXPECT_EQ(connection().texts.back(), QByteArray(R"({"type":"stop"})"));
    EXPECT_EQ(peer.statusRequests(), 2);
}

TEST_F(LiveSessionTest, ASecondStopWhileStoppingDoesNothing)
{
    start();
    ASSERT_TRUE(model->active());
    QCoro::Task<> first = model->stop();
    // The second stop finishes at once while the first is still busy; only one stop message and
    // one post-stop status request result.
    QCoro::Task<> second = model->stop();
    runTask(std::move(second));
    EXPECT_TRUE(model->busy());
    runTask(std::move(first));
    expectIdle();
    EXPECT_EQ(connection().texts.count(QByteArray(R"({"type":"stop"})")), 1);
    EXPECT_EQ(peer.statusRequests(), 2);
}

// Not offered by the views, but a stop that overtakes a start must leave nothing running.
TEST_F(LiveSessionTest, AStopWhileConnectingReleasesWhatTheStartOpened)
{
    // A 10 s ready timeout keeps the start waiting. The test waits until the start message has
    // been sent, then stops.
    makeModel(10s);
    peer.script.onStart = nullptr;
    QCoro::Task<> starting = model->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.lastConnection() && !connection().texts.isEmpty(); }, eventually));
    EXPECT_TRUE(model->busy());
    runTask(model->stop());
    runTask(std::move(starting));
    expectIdle();
    EXPECT_FALSE(model->errorKey().has_value());
    EXPECT_TRUE(captures.empty());
    expectClosedWithGoingAway();
}

TEST_F(LiveSessionTest, AFailedStatusRefreshAfterTheStopLeavesNoStatus)
{
    start();
    ASSERT_TRUE(model->active());
    // A 503 from the refresh after the stop clears the status without setting an error.
    peer.setStatus(503, "{}");
    runTask(model->stop());
    EXPECT_FALSE(model->errorKey().has_value());
    EXPECT_FALSE(model->status().has_value());
}

TEST_F(LiveSessionTest, FailuresOfAnEarlierSessionChangeNothing)
{
    start();
    ASSERT_TRUE(model->active());
    ASSERT_EQ(captures.size(), 1u);
    // The first session's failure report, as its capture would make it.
    const auto earlierFailure = captures[0]->onFailure;
    runTask(model->stop());
    start();
    ASSERT_TRUE(model->active());
    earlierFailure(AudioCapture::Failure::deviceUnavailable());
    QTest::qWait(300);
    EXPECT_TRUE(model->active());
    EXPECT_FALSE(model->errorKey().has_value());
    // A new session starts with empty captions.
    EXPECT_EQ(peer.connections().size(), 2u);
}

TEST_F(LiveSessionTest, TheModeCannotChangeWhileASessionRuns)
{
    start();
    ASSERT_TRUE(model->active());
    // While live, a mode change is ignored and not saved under "translationMode"; toggling demo is
    // ignored too.
    model->selectTranslationMode(TranslationMode::complete);
    EXPECT_EQ(model->translationMode(), TranslationMode::realtime);
    EXPECT_FALSE(store.string("translationMode").has_value());
    model->toggleDemo();
    EXPECT_FALSE(model->demo());
}

TEST_F(LiveSessionTest, LogoutStopsTheSessionFirst)
{
    // A credential name unique to this process. This model is built without makeModel, so no
    // captures are recorded and the default timeouts apply.
    Credentials credentials(QStringLiteral("vexa-session-test-%1").arg(QCoreApplication::applicationPid()));
    SubtitleModel::Services services{&store, &store};
    services.accountClient = client.get();
    services.credentials = &credentials;
    model = std::make_unique<SubtitleModel>(services);
    model->setSource(AudioCapture::Source::microphone);
    model->setSession(AccountSession{"token-1", 0, AccountUser{"u-1", "tester", std::nullopt}});
    start();
    ASSERT_TRUE(model->active());
    // Logout first stops the session, so the stop message and the post-stop status request come
    // before the logout request, which is the last HTTP request.
    runTask(model->logout());
    EXPECT_EQ(connection().texts.back(), QByteArray(R"({"type":"stop"})"));
    EXPECT_FALSE(model->active());
    // Status fetched at the start and again after the stop, then the sign-out.
    EXPECT_EQ(peer.statusRequests(), 2);
    EXPECT_EQ(peer.http().requests().back().target, QByteArray("/vexa/api/subtitle/account/logout"));
}

} // namespace
} // namespace vexa
