/*
 * Drives the service's live WebSocket endpoint through ServiceHarness. Each test logs in for a
 * bearer token, opens a LiveClient or a RawWebSocket, sends a start message, audio frames and a
 * stop, and compares the JSON messages that come back with what the test script dictates. The
 * three helpers below build those expected messages, so a whole exchange can be checked with one
 * vector comparison. A default frame counts as 100 ms of audio: ten are charged as one second and
 * 610 as 61. Other tests tighten ServiceConfig limits (sessions, quota, timeouts, close wait) or
 * misbehave at the frame level, then check that the next client is still served.
 */
#include "LiveConnection.h"
#include "ServiceHarness.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <map>

#include <gtest/gtest.h>

namespace vexa::service::test {
namespace {

using nlohmann::json;

// Expected transcript message; key order does not matter because nlohmann::json compares objects
// by content, so only the five values must match what the service sends.
json transcript(std::int64_t sequence, std::int64_t revision, const char* text, bool final)
{
    return {{"type", "transcript"}, {"sequence", sequence}, {"revision", revision}, {"text", text}, {"final", final}};
}

// Expected translation message for one target; the sequence, revision and final flag must equal
// those of the transcript revision it answers.
json translation(const char* target, std::int64_t sequence, std::int64_t revision, const char* text, bool final)
{
    return {{"type", "translation"}, {"target", target}, {"sequence", sequence},
            {"revision", revision},  {"text", text},     {"final", final}};
}

// Expected refusal for one target and one transcript revision; it carries no text, only which
// revision went untranslated.
json translationError(const char* target, std::int64_t sequence, std::int64_t revision)
{
    return {{"type", "translation_error"}, {"target", target}, {"sequence", sequence}, {"revision", revision}};
}

TEST(LiveSession, HandshakeNeedsAValidBearerToken)
{
    ServiceHarness harness;
    const QString token = harness.login();
    // Four refusals: no Authorization header at all (nullopt), an empty token, a string that is no
    // token, and a real token with one extra character.
    const std::optional<QString> refused[] = {std::nullopt, QString(), QStringLiteral("not-a-token"), token + "x"};
    for (const auto& candidate : refused) {
        LiveClient client(harness, candidate);
        EXPECT_FALSE(client.open()) << (candidate ? candidate->toStdString() : "no header");
    }
    LiveClient accepted(harness, token);
    EXPECT_TRUE(accepted.open());

    // The same token an hour later no longer opens a connection, so its lifetime is at most 3600
    // seconds of the harness clock.
    harness.clock().advance(3600);
    LiveClient expired(harness, token);
    EXPECT_FALSE(expired.open());
}

TEST(LiveSession, ReadyConfirmsTheRequestedMode)
{
    ServiceHarness harness;
    const QString token = harness.login();
    struct Case {
        const char* start;
        const char* mode;
    };
    // The third start names no mode, and the ready answer still reports realtime, so realtime is
    // what the service falls back to.
    const Case cases[] = {
        {R"({"type":"start","targets":["en"],"translationMode":"realtime"})", "realtime"},
        {R"({"type":"start","targets":["en","es"],"translationMode":"complete"})", "complete"},
        {R"({"type":"start","targets":["ja"]})", "realtime"},
    };
    for (const Case& c : cases) {
        LiveClient client(harness, token);
        ASSERT_TRUE(client.open());
        client.sendText(c.start);
        const auto ready = client.waitFor("ready");
        ASSERT_TRUE(ready) << c.start;
        // The ready message must hold exactly these two keys; any extra field would fail this
        // comparison.
        EXPECT_EQ(*ready, (json{{"type", "ready"}, {"translationMode", c.mode}}));
        // Only messages()[0] is checked against ready, so ready must come before anything else the
        // connection sends.
        EXPECT_EQ(client.messages().front(), *ready) << "ready comes first";
    }
}

// One second of audio against the test script, realtime: every revision is translated into
// English (the spoken language, unchanged) and refused for a language the service lacks.
// Sent as is (a QString would drop the mark): text that starts with a byte-order mark.
TEST(LiveSession, StartWithAByteOrderMarkIsAccepted)
{
    ServiceHarness harness;
    RawWebSocket socket;
    ASSERT_TRUE(socket.open(harness, harness.login()));
    // Opcode 0x1 is a text frame (RFC 6455); the raw frame keeps the three leading bytes that a
    // LiveClient text send would lose.
    socket.send(clientFrame(0x1, "\xEF\xBB\xBF"
                                 R"({"type":"start","targets":["en"],"translationMode":"realtime"})"));
    EXPECT_TRUE(socket.waitForText(R"("type":"ready")"));
}

TEST(LiveSession, RealtimeSessionFollowsTheScriptAndCompletesAfterStop)
{
    ServiceHarness harness;
    // Records every liveAudioReceived emission so the count of frames the service took can be
    // checked after complete.
    QSignalSpy received(&harness.service(), &CaptionService::liveAudioReceived);
    LiveClient client(harness, harness.login());
    ASSERT_TRUE(client.open());
    // "xx" is a target the service cannot translate, so every revision also produces a
    // translation_error for it.
    client.sendStart({"en", "xx"}, "realtime");
    ASSERT_TRUE(client.waitFor("ready"));
    client.sendFrames(10);
    client.sendStop();
    ASSERT_TRUE(client.waitFor("complete"));

    const std::vector<json> expectedTranscripts{
        transcript(1, 1, "one", false),           transcript(1, 2, "one two", false),
        transcript(1, 3, "one two three", false), transcript(1, 4, "one two three four", true),
        transcript(2, 1, "five", false),          transcript(2, 2, "five six", true),
        transcript(2, 3, "five and six", true),
    };
    EXPECT_EQ(client.ofType("transcript"), expectedTranscripts);
    std::vector<json> expectedTranslations;
    std::vector<json> expectedErrors;
    // Realtime mode answers every revision for every target: one English translation equal to the
    // transcript text, and one error for "xx", seven of each.
    for (const json& line : expectedTranscripts) {
        expectedTranslations.push_back(translation("en", line["sequence"], line["revision"],
                                                   line["text"].get<std::string>().c_str(), line["final"]));
        expectedErrors.push_back(translationError("xx", line["sequence"], line["revision"]));
    }
    EXPECT_EQ(client.ofType("translation"), expectedTranslations);
    EXPECT_EQ(client.ofType("translation_error"), expectedErrors);
    EXPECT_EQ(client.messages().back(), (json{{"type", "complete"}}));
    EXPECT_TRUE(client.ofType("error").empty());
    ASSERT_EQ(received.size(), 10);
    // The last emission's first argument must be 16 000 after ten frames.
    EXPECT_EQ(received.back().front().toLongLong(), 16'000);

    const json quota =
        harness.request("GET", QStringLiteral("account/me"), {}, harness.login().toUtf8()).json()["quota"];
    // Quota is charged on the audio received: ten 100 ms frames come to exactly one second of
    // usedSeconds.
    EXPECT_DOUBLE_EQ(quota["usedSeconds"].get<double>(), 1.0);
}

TEST(LiveSession, CompleteModeTranslatesFinishedLinesAndTheirRevisions)
{
    ServiceHarness harness;
    LiveClient client(harness, harness.login());
    ASSERT_TRUE(client.open());
    client.sendStart({"en"}, "complete");
    ASSERT_TRUE(client.waitFor("ready"));
    client.sendFrames(10);
    client.sendStop();
    ASSERT_TRUE(client.waitFor("complete"));

    // The transcript stream is the same seven revisions as in realtime; only the translations
    // differ.
    EXPECT_EQ(client.ofType("transcript").size(), 7u);
    EXPECT_EQ(client.ofType("translation"), (std::vector<json>{
                                                translation("en", 1, 4, "one two three four", true),
                                                translation("en", 2, 2, "five six", true),
                                                translation("en", 2, 3, "five and six", true),
                                            }));
}

TEST(LiveSession, StopFinishesTheOpenLineWithWhatWasHeard)
{
    ServiceHarness harness;
    LiveClient client(harness, harness.login());
    ASSERT_TRUE(client.open());
    client.sendStart({"en"}, "complete");
    ASSERT_TRUE(client.waitFor("ready"));
    // 250 ms: two words of line 1, the last frame short as a capture's flush frame can be.
    client.sendFrames(2);
    // A 1600-byte frame is 50 ms, half a default frame: with the two full frames that makes the
    // 250 ms.
    client.sendFrames(1, 1600);
    client.sendStop();
    ASSERT_TRUE(client.waitFor("complete"));
    // The stop turns the open line final at revision 3 without adding words, since only two words
    // were heard.
    EXPECT_EQ(client.ofType("transcript"),
              (std::vector<json>{transcript(1, 1, "one", false), transcript(1, 2, "one two", false),
                                 transcript(1, 3, "one two", true)}));
    EXPECT_EQ(client.ofType("translation"), (std::vector<json>{translation("en", 1, 3, "one two", true)}));
    EXPECT_TRUE(client.waitClosed()) << "the service closes after complete";
}

TEST(LiveSession, SpanishGoesThroughApertium)
{
    // A one-line script of 100 ms replaces the default one, so the single frame covers the whole
    // line.
    ServiceHarness harness(ServiceHarness::defaultConfig(),
                           R"({"lines": [{"text": "The cat is black.", "start": 0, "end": 100}]})");
    LiveClient client(harness, harness.login());
    ASSERT_TRUE(client.open());
    client.sendStart({"es"}, "realtime");
    ASSERT_TRUE(client.waitFor("ready"));
    client.sendFrames(1);
    client.sendStop();
    ASSERT_TRUE(client.waitFor("complete"));
    const auto translations = client.ofType("translation");
    // Exactly one translation: the line ends within the first frame, so there is a single, final
    // revision to answer.
    ASSERT_EQ(translations.size(), 1u) << json(client.messages()).dump();
    EXPECT_EQ(translations[0]["target"], "es");
    EXPECT_EQ(translations[0]["sequence"], 1);
    EXPECT_EQ(translations[0]["final"], true);
    const QString text = QString::fromStdString(translations[0]["text"].get<std::string>());
    EXPECT_TRUE(text.contains(QStringLiteral("gato"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("negro"))) << text.toStdString();
}

TEST(LiveSession, WithoutApertiumSpanishIsATranslationError)
{
    ServiceConfig config = ServiceHarness::defaultConfig();
    // Points the translator at a program path that does not exist, so every Spanish request fails.
    config.translation.apertiumProgram = QStringLiteral("/nonexistent/apertium");
    ServiceHarness harness(config);
    LiveClient client(harness, harness.login());
    ASSERT_TRUE(client.open());
    client.sendStart({"es"}, "realtime");
    ASSERT_TRUE(client.waitFor("ready"));
    client.sendFrames(1);
    client.sendStop();
    ASSERT_TRUE(client.waitFor("complete"));
    // "one" at 100 ms, then the same words made final by the stop: two revisions, two failures.
    EXPECT_EQ(client.ofType("translation_error"),
              (std::vector<json>{translationError("es", 1, 1), translationError("es", 1, 2)}));
}

// Real recognition on the wire: the open line grows through revisions and ends final, each
// revision translated (realtime) into the spoken language.
TEST(LiveSession, PocketsphinxRevisesTheOpenLineAndFinishesIt)
{
    ServiceConfig config = ServiceHarness::defaultConfig();
    config.recognizer = ServiceConfig::Recognizer::pocketsphinx;
    ServiceHarness harness(config);
    LiveClient client(harness, harness.login());
    ASSERT_TRUE(client.open());
    client.sendStart({"en"}, "realtime");
    ASSERT_TRUE(client.waitFor("ready"));
    // One second of zero bytes after the speech gives the recogniser a pause in which to end the
    // utterance before the stop.
    client.sendAudio(synthesiseSpeech(QStringLiteral("hello world. this is a test of the caption service.")) +
                     QByteArray(32'000, '\0'));
    client.sendStop();
    ASSERT_TRUE(client.waitFor("complete"));

    const auto transcripts = client.ofType("transcript");
    ASSERT_FALSE(transcripts.empty());
    // Groups revisions by line sequence; std::map keeps lines in sequence order for the checks
    // below.
    std::map<std::int64_t, std::vector<json>> lines;
    for (const json& message : transcripts) {
        EXPECT_FALSE(message["text"].get<std::string>().empty());
        lines[message["sequence"].get<std::int64_t>()].push_back(message);
    }
    for (const auto& [sequence, revisions] : lines) {
        for (std::size_t i = 0; i < revisions.size(); ++i) {
            // Revisions of a line must run 1, 2, 3 with no gap, and only the last of them carries
            // final true.
            EXPECT_EQ(revisions[i]["revision"], std::int64_t(i + 1)) << "line " << sequence;
            EXPECT_EQ(revisions[i]["final"], i + 1 == revisions.size()) << "line " << sequence << " ends final, once";
        }
    }
    EXPECT_GT(transcripts.size(), lines.size()) << "some line was revised before it was final";
    // Realtime with the single target "en": one translation per transcript revision, with none
    // skipped or doubled.
    EXPECT_EQ(client.ofType("translation").size(), transcripts.size());
}

// Loading a pocketsphinx model takes a good part of a second for each session; while several
// sessions start, a session already running is answered as before. Its pings are sent one after
// the other's pong, and many are answered before any of the new sessions is ready.
TEST(LiveSession, PocketsphinxSessionsStartingDoNotHoldUpOthers)
{
    ServiceConfig config = ServiceHarness::defaultConfig();
    config.recognizer = ServiceConfig::Recognizer::pocketsphinx;
    ServiceHarness harness(config);
    const QString token = harness.login();
    RawWebSocket running;
    ASSERT_TRUE(running.open(harness, token));
    // The already running session is opened with a raw socket so that its pings and pongs can be
    // counted directly.
    running.send(clientFrame(0x1, R"({"type":"start","targets":["en"],"translationMode":"realtime"})"));
    ASSERT_TRUE(running.waitForText(R"("type":"ready")"));

    std::vector<std::unique_ptr<LiveClient>> starting;
    for (int i = 0; i < 4; ++i) {
        starting.push_back(std::make_unique<LiveClient>(harness, token));
        ASSERT_TRUE(starting.back()->open());
    }
    for (const auto& client : starting) {
        client->sendStart({"en"}, "realtime");
    }
    const auto anyReady = [&] {
        return std::any_of(starting.begin(), starting.end(),
                           [](const auto& client) { return !client->ofType("ready").empty(); });
    };
    int pongsBeforeReady = 0;
    // Each ping (opcode 0x9) waits for its own pong before the next is sent; the loop ends once
    // any starting client is ready or after 100 pongs.
    while (!anyReady() && pongsBeforeReady < 100) {
        running.send(clientFrame(0x9, "ping"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return running.pongs() > pongsBeforeReady; }, patienceMs));
        pongsBeforeReady = running.pongs();
    }
    // At least five round trips must finish while all four new sessions are still loading, which
    // shows their start does not block this connection.
    EXPECT_GE(pongsBeforeReady, 5);
    for (const auto& client : starting) {
        EXPECT_TRUE(client->waitFor("ready"));
    }
}

// Live sessions beyond the configured number are refused at the handshake, with a reason; one that
// ends makes room.
TEST(LiveSession, SessionsBeyondTheLimitAreRefused)
{
    ServiceConfig config = ServiceHarness::defaultConfig();
    config.maximumSessions = 2;
    ServiceHarness harness(config);
    const QString token = harness.login();
    auto first = std::make_unique<LiveClient>(harness, token);
    LiveClient second(harness, token);
    ASSERT_TRUE(first->open());
    ASSERT_TRUE(second.open());
    // A hand-written WebSocket upgrade request, so that the raw HTTP refusal can be read; the two
    // open clients already fill the limit of two.
    const QByteArray refusal = harness.raw("GET /vexa/api/subtitle/live HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nAuthorization: Bearer " +
                                           token.toUtf8() + "\r\n\r\n");
    EXPECT_TRUE(refusal.startsWith("HTTP/1.1 503 ")) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains("TOO_MANY_SESSIONS")) << refusal.toStdString();

    first.reset();
    // Destroying the first client must free its slot; waiting for the count to drop to one avoids
    // racing the service's cleanup.
    ASSERT_TRUE(QTest::qWaitFor([&] { return harness.service().liveSessions() == 1; }, patienceMs));
    LiveClient third(harness, token);
    ASSERT_TRUE(third.open());
    third.sendStart({"en"}, "realtime");
    EXPECT_TRUE(third.waitFor("ready"));
}

TEST(LiveSession, QuotaRunsOutOnTheAudioReceived)
{
    ServiceConfig config = ServiceHarness::defaultConfig();
    config.demoMinutes = 1;
    ServiceHarness harness(config);
    const QString token = harness.login();
    LiveClient client(harness, token);
    ASSERT_TRUE(client.open());
    client.sendStart({"en"}, "realtime");
    ASSERT_TRUE(client.waitFor("ready"));
    // 61 seconds offered, 60 allowed: the frame that reaches the limit is the last one taken.
    client.sendFrames(610);
    const auto error = client.waitFor("error");
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["code"], "QUOTA_EXCEEDED");
    EXPECT_TRUE(client.waitClosed());
    const json quota = harness.request("GET", QStringLiteral("account/me"), {}, token.toUtf8()).json()["quota"];
    EXPECT_NEAR(quota["usedSeconds"].get<double>(), 60.0, 1e-6);
    EXPECT_EQ(quota["remainingMinutes"], 0);

    // With nothing left a new session is confirmed and ended at once, so the user learns why.
    LiveClient next(harness, token);
    ASSERT_TRUE(next.open());
    next.sendStart({"en"}, "realtime");
    ASSERT_TRUE(next.waitFor("error"));
    // Exactly two messages: ready, then the quota error, with nothing in between.
    ASSERT_EQ(next.messages().size(), 2u);
    EXPECT_EQ(next.messages()[0]["type"], "ready");
    EXPECT_EQ(next.messages()[1]["code"], "QUOTA_EXCEEDED");
}

TEST(LiveSession, ExpiredOrLoggedOutTokenEndsTheSession)
{
    ServiceHarness harness;
    for (const bool logOut : {false, true}) {
        const QString token = harness.login();
        LiveClient client(harness, token);
        ASSERT_TRUE(client.open());
        client.sendStart({"en"}, "realtime");
        ASSERT_TRUE(client.waitFor("ready"));
        client.sendFrames(1);
        // Waiting for a translation proves the first frame was served with the token still valid,
        // so the error afterwards comes from the token change.
        ASSERT_TRUE(client.waitFor("translation"));
        if (logOut) {
            // Logging out answers 204 and must end the live session on its next frame just as
            // expiry does.
            EXPECT_EQ(harness.request("POST", QStringLiteral("account/logout"), {}, token.toUtf8()).status, 204);
        } else {
            harness.clock().advance(3600);
        }
        client.sendFrames(1);
        const auto error = client.waitFor("error");
        ASSERT_TRUE(error) << "logOut " << logOut;
        EXPECT_EQ((*error)["code"], "SESSION_EXPIRED");
    }
}

// Every malformed input gets an "error" and the connection ends; the service serves the next
// client as before.
TEST(LiveSession, MalformedInputGetsAnErrorNeverACrash)
{
    ServiceHarness harness;
    const QString token = harness.login();
    struct Case {
        const char* name;
        bool startFirst;
        std::function<void(LiveClient&)> send;
        const char* code;
    };
    // Wraps a fixed payload in a sender that sends it as a text message on whatever client a case
    // runs on.
    const auto text = [](QByteArray message) { return [message](LiveClient& c) { c.sendText(message); }; };
    // Each case names the error code expected; startFirst cases are sent only after ready, to test
    // the protocol's live state.
    const Case cases[] = {
        {"not JSON", false, text("hello"), LiveConnection::invalidMessage},
        {"JSON array", false, text("[1,2]"), LiveConnection::invalidMessage},
        {"type not a string", false, text(R"({"type":5})"), LiveConnection::invalidMessage},
        {"unknown type", false, text(R"({"type":"dance"})"), LiveConnection::unknownType},
        {"unknown type when live", true, text(R"({"type":"pause"})"), LiveConnection::unknownType},
        {"huge text", false, text(QByteArray(100'000, ' ') + "{}"), LiveConnection::messageTooLarge},
        {"audio before start", false, [](LiveClient& c) { c.sendFrames(1); }, LiveConnection::unexpectedMessage},
        {"stop before start", false, text(R"({"type":"stop"})"), LiveConnection::unexpectedMessage},
        {"second start", true, text(R"({"type":"start","targets":["en"]})"), LiveConnection::unexpectedMessage},
        {"no targets", false, text(R"({"type":"start","targets":[]})"), LiveConnection::invalidStart},
        {"five targets", false, text(R"({"type":"start","targets":["a","b","c","d","e"]})"),
         LiveConnection::invalidStart},
        {"target not a string", false, text(R"({"type":"start","targets":[1]})"), LiveConnection::invalidStart},
        {"targets not an array", false, text(R"({"type":"start","targets":"en"})"), LiveConnection::invalidStart},
        {"repeated target", false, text(R"({"type":"start","targets":["en","en"]})"), LiveConnection::invalidStart},
        {"unknown mode", false, text(R"({"type":"start","targets":["en"],"translationMode":"fast"})"),
         LiveConnection::invalidStart},
        {"odd frame", true, [](LiveClient& c) { c.sendFrames(1, 3201); }, LiveConnection::invalidAudio},
        {"empty frame", true, [](LiveClient& c) { c.sendFrames(1, 0); }, LiveConnection::invalidAudio},
        {"frame over a second", true, [](LiveClient& c) { c.sendFrames(1, 32'002); }, LiveConnection::invalidAudio},
    };
    // A fresh connection per case, since each malformed input must both earn an error and end its
    // own connection.
    for (const Case& c : cases) {
        LiveClient client(harness, token);
        ASSERT_TRUE(client.open()) << c.name;
        if (c.startFirst) {
            client.sendStart({"en"}, "realtime");
            ASSERT_TRUE(client.waitFor("ready")) << c.name;
        }
        c.send(client);
        const auto error = client.waitFor("error");
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ((*error)["code"], c.code) << c.name;
        EXPECT_TRUE(client.waitClosed()) << c.name;
    }

    // Far beyond any message the protocol has, the WebSocket layer itself refuses to buffer it.
    {
        LiveClient client(harness, token);
        ASSERT_TRUE(client.open());
        client.sendStart({"en"}, "realtime");
        ASSERT_TRUE(client.waitFor("ready"));
        // A 4 MiB frame is refused by the WebSocket layer with CloseCodeTooMuchData, without any
        // protocol error message being checked.
        client.sendFrames(1, 4 * 1024 * 1024);
        EXPECT_TRUE(client.waitClosed());
        EXPECT_EQ(client.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    }

    // After every refused case, a well-behaved client must still get ready.
    LiveClient healthy(harness, token);
    ASSERT_TRUE(healthy.open());
    healthy.sendStart({"en"}, "realtime");
    EXPECT_TRUE(healthy.waitFor("ready"));
}

// "complete" means every target has answered every line: the spoken language and refused targets
// answer at once and Spanish later, and a stop mid-line must still deliver all of them.
TEST(LiveSession, StopDeliversEveryTargetsAnswerBeforeComplete)
{
    ServiceHarness harness;
    const QString token = harness.login();
    struct Case {
        std::vector<std::string> targets;
        const char* mode;
    };
    // Target orders vary so that "complete" must wait for Spanish whether it comes first, in the
    // middle or last, alongside refused and instant targets.
    const Case cases[] = {
        {{"en", "ja"}, "realtime"},          {{"en", "ja"}, "complete"},
        {{"xx", "en", "ja"}, "realtime"},    {{"ja", "en", "es"}, "complete"},
        {{"en", "es", "ja", "xx"}, "realtime"}, {{"xx", "ja", "es", "en"}, "complete"},
    };
    for (const Case& c : cases) {
        const std::string name = json(c.targets).dump() + " " + c.mode;
        LiveClient client(harness, token);
        ASSERT_TRUE(client.open()) << name;
        client.sendStart(c.targets, c.mode);
        ASSERT_TRUE(client.waitFor("ready")) << name;
        // 250 ms: the stop itself finishes line 1, so its last revision goes out from inside "stop".
        client.sendFrames(2);
        client.sendFrames(1, 1600);
        client.sendStop();
        ASSERT_TRUE(client.waitFor("complete")) << name;
        EXPECT_EQ(client.messages().back(), (json{{"type", "complete"}})) << name;

        // Checks answers against the final revision only; earlier revisions are not counted here.
        const json lastLine = client.ofType("transcript").back();
        ASSERT_EQ(lastLine["final"], true) << name;
        for (const std::string& target : c.targets) {
            int answers = 0;
            for (const json& message : client.messages()) {
                const auto type = message.value("type", "");
                if ((type == "translation" || type == "translation_error") && message["target"] == target &&
                    message["sequence"] == lastLine["sequence"] && message["revision"] == lastLine["revision"]) {
                    ++answers;
                }
            }
            // One answer per target for that revision, whether a translation or a
            // translation_error; zero or two would both fail.
            EXPECT_EQ(answers, 1) << name << ": target " << target;
        }
    }
}

TEST(LiveSession, SilentConnectionsAreClosedAfterTheirTimeOut)
{
    ServiceConfig config = ServiceHarness::defaultConfig();
    // The start wait is shorter than the idle wait: one client never sends start, the other goes
    // quiet after one frame, and both must close.
    config.startTimeout = std::chrono::milliseconds(200);
    config.idleTimeout = std::chrono::milliseconds(300);
    ServiceHarness harness(config);
    const QString token = harness.login();

    LiveClient neverStarts(harness, token);
    ASSERT_TRUE(neverStarts.open());
    LiveClient fallsSilent(harness, token);
    ASSERT_TRUE(fallsSilent.open());
    fallsSilent.sendStart({"en"}, "realtime");
    ASSERT_TRUE(fallsSilent.waitFor("ready"));
    fallsSilent.sendFrames(1);

    for (LiveClient* client : {&neverStarts, &fallsSilent}) {
        const auto error = client->waitFor("error");
        ASSERT_TRUE(error);
        EXPECT_EQ((*error)["code"], LiveConnection::idleTimeout);
        EXPECT_TRUE(client->waitClosed());
        EXPECT_EQ(client->closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    }
    // The single 100 ms frame was answered with one transcript revision before the idle close.
    EXPECT_EQ(fallsSilent.ofType("transcript").size(), 1u) << "the frame before the silence was served";
    EXPECT_TRUE(QTest::qWaitFor([&] { return harness.service().liveSessions() == 0; }, patienceMs));
}

// RFC 6455 §5.1: a server closes the connection on an unmasked client frame (1002), and nothing
// in such a frame is taken, let alone charged.
TEST(LiveSession, UnmaskedFramesCloseTheConnectionUncharged)
{
    ServiceHarness harness;
    const QString token = harness.login();
    RawWebSocket socket;
    ASSERT_TRUE(socket.open(harness, token));
    socket.send(clientFrame(0x1, R"({"type":"start","targets":["en"]})"));
    ASSERT_TRUE(socket.waitForText(R"("type":"ready")"));
    // The false argument sends a binary frame of 3200 bytes (100 ms) without a mask; the service
    // must close with 1002 before taking any of it.
    socket.send(clientFrame(0x2, QByteArray(3200, '\0'), false));
    ASSERT_TRUE(socket.waitClosed());
    EXPECT_EQ(socket.closeCode(), 1002);
    EXPECT_EQ(socket.texts().size(), 1u) << "nothing but ready";

    const json quota = harness.request("GET", QStringLiteral("account/me"), {}, token.toUtf8()).json()["quota"];
    // No audio from the rejected frame may be charged: usedSeconds stays at exactly 0.
    EXPECT_EQ(quota["usedSeconds"].get<double>(), 0.0);
}

// Pings cost a client nothing, and each is answered: one that sends them without ever reading
// would make the service hold every pong it cannot deliver. Beyond a bounded backlog the service
// drops the connection, and goes on serving others.
TEST(LiveSession, ClientThatNeverReadsIsDroppedBeforeItsBacklogGrows)
{
    ServiceConfig config = ServiceHarness::defaultConfig();
    // Only the backlog may end this connection, not a missing "start".
    config.startTimeout = std::chrono::minutes(10);
    ServiceHarness harness(config);
    const QString token = harness.login();
    RawWebSocket socket;
    ASSERT_TRUE(socket.open(harness, token));
    socket.stopReading();
    // Ten megabytes of pings: more than the kernel holds for a reader that has stopped.
    const QByteArray ping = clientFrame(0x9, QByteArray(125, 'p'));
    // 80 000 pings of 125 payload bytes each are over 10 MB, more than the kernel buffers for a
    // reader that has stopped.
    for (int i = 0; i < 80'000; ++i) {
        socket.send(ping);
    }
    // The service must drop this connection by itself, with the client never closing or reading.
    EXPECT_TRUE(QTest::qWaitFor([&] { return harness.service().liveSessions() == 0; }, patienceMs));

    LiveClient next(harness, token);
    ASSERT_TRUE(next.open());
    next.sendStart({"en"}, "realtime");
    EXPECT_TRUE(next.waitFor("ready"));
}

// A client that sends its close frame and then reads nothing: the service's answer waits behind
// pongs that will never be read, and the connection is dropped once the close wait has passed.
TEST(LiveSession, ClientThatClosesAndStopsReadingIsDropped)
{
    ServiceConfig config = ServiceHarness::defaultConfig();
    config.startTimeout = std::chrono::minutes(10);
    config.idleTimeout = std::chrono::minutes(10);
    config.closeWait = std::chrono::milliseconds(200);
    ServiceHarness harness(config);
    RawWebSocket socket;
    ASSERT_TRUE(socket.open(harness, harness.login()));
    socket.stopReading();
    // Pings until the service holds pongs that the kernel no longer takes (how much it takes
    // depends on the machine): more than one batch of them, which may only be waiting for the next
    // turn of the event loop, and far fewer than the backlog that drops a connection by itself.
    constexpr qint64 heldBack = 300 * 1024;
    const QByteArray ping = clientFrame(0x9, QByteArray(125, 'p'));
    const auto unsent = [&] {
        qint64 bytes = 0;
        // Takes the largest bytesToWrite among the service's sockets as the backlog, since the
        // test cannot tell which socket is this client's.
        for (const QTcpSocket* connection : harness.service().findChildren<QTcpSocket*>()) {
            bytes = std::max(bytes, connection->bytesToWrite());
        }
        return bytes;
    };
    // Sends up to 200 batches of 1000 pings, pausing up to 50 ms after each so the service can
    // answer, and stops once the backlog reaches heldBack.
    for (int batch = 0; batch < 200 && unsent() < heldBack; ++batch) {
        for (int i = 0; i < 1'000; ++i) {
            socket.send(ping);
        }
        (void)QTest::qWaitFor([&] { return unsent() >= heldBack; }, 50);
    }
    ASSERT_GE(unsent(), heldBack);
    // Opcode 0x8 is the close frame (RFC 6455), here with a two-byte payload; after it the service
    // must give up within closeWait, since its own close answer cannot get out.
    socket.send(clientFrame(0x8, QByteArray("\x03\xe9", 2)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return harness.service().liveSessions() == 0; }, patienceMs));
}

TEST(LiveSession, ClientThatVanishesMidSessionIsCleanedUp)
{
    ServiceHarness harness;
    const QString token = harness.login();
    {
        // The client goes out of scope mid-session without a stop, as if its process vanished.
        LiveClient client(harness, token);
        ASSERT_TRUE(client.open());
        client.sendStart({"en", "es"}, "realtime");
        ASSERT_TRUE(client.waitFor("ready"));
        client.sendFrames(5);
        ASSERT_TRUE(client.waitFor("transcript"));
        EXPECT_EQ(harness.service().liveSessions(), 1);
    }
    // The service must notice the lost connection and release the session without any close
    // handshake.
    EXPECT_TRUE(QTest::qWaitFor([&] { return harness.service().liveSessions() == 0; }, patienceMs));
    LiveClient next(harness, token);
    ASSERT_TRUE(next.open());
}

} // namespace
} // namespace vexa::service::test
