// The reference captioning service under load, each figure next to a baseline measured in the same
// run (printed as ratios after the usual table):
//
// - One frame to its transcript for a single session (service in this process), against a bare
//   WebSocket round trip on the same loopback.
// - Frame→transcript latency of 200 realtime sessions, each sending a 100 ms frame every 100 ms
//   (the script recogniser finishes a one-word line with every frame, so the n-th transcript of a
//   session answers its n-th frame), against a bare WebSocket server process that answers every
//   frame with the same two messages. The service's processor time and memory with the 200
//   sessions, against the bare server's and its own before the sessions.
// - The same sessions beside 20 failed logins a second, once with the default login limits (the
//   flood is soon refused) and once with the limits lifted (every attempt costs a password hash),
//   against quiet phases of the same run that alternate with the flood; with every attempt hashed,
//   also against phases in which busy processes outside the service take the processor time that
//   its password workers would.
// - Spanish translations delivered per second with 1, 5 and 20 realtime sessions speaking the
//   built-in demo script, against the bare `apertium -u eng-spa` command translating the same
//   lines, started once per line and once for all of them.
//
// The service and the bare server run as processes of their own, so that their processor time and
// memory are theirs; the clients run in this process, on one thread.
#include "CaptionScript.h"
#include "CaptionService.h"
#include "ProcessUsage.h"
#include "ScriptRecognizer.h"
#include "service/BenchProcess.h"
#include "service/EventLoop.h"
#include "service/LoginFlood.h"
#include "service/RealtimeSessions.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

using namespace vexa::bench;
using namespace vexa::service;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Frames of the first seconds are left out: connections and pipelines are still settling.
constexpr auto warmUp = 3s;
constexpr auto latencyWindow = 15s;
constexpr auto translationWarmUp = 5s;
constexpr auto translationWindow = 20s;
// The application's own limit for "complete" after "stop".
constexpr auto completeLimit = 20s;
constexpr int realtimeSessions = 200;
constexpr int failedLoginsPerSecond = 20;
constexpr auto floodPhase = 5s;
constexpr int floodRounds = 3;
// The service's password workers (ServiceConfig::defaultLoginWorkers).
constexpr int loginWorkers = ServiceConfig::defaultLoginWorkers;

const char* const bareEchoOption = "--bare-echo-server";
// A line finished with every 100 ms frame.
const char* const oneLinePerFrameScript = R"({"loop": true, "lines": [{"text": "one", "start": 0, "end": 100},
    {"text": "two", "start": 100, "end": 200}, {"text": "three", "start": 200, "end": 300}]})";

// Every figure of the run by name; the ratio table is made from it after the benchmarks.
std::map<std::string, double>& figures()
{
    static std::map<std::string, double> all;
    return all;
}

// `name` is "<group>.<counter>"; the counter shows in the benchmark's row, the whole name in the
// ratio table.
void record(benchmark::State& state, const std::string& group, const std::string& counter, double value)
{
    figures()[group + "." + counter] = value;
    state.counters[counter] = value;
}

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_service";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return file.fileName();
}

// The service as a user starts it, with an account that does not run out within any benchmark.
QStringList serviceArguments(const QTemporaryDir& dir, const QStringList& extra = {})
{
    return QStringList{QStringLiteral("--port"),          QStringLiteral("0"),
                       QStringLiteral("--demo-user"),     QStringLiteral("bench"),
                       QStringLiteral("--demo-password"), QStringLiteral("bench"),
                       QStringLiteral("--demo-minutes"),  QStringLiteral("1000000000"),
                       QStringLiteral("--state"),         dir.filePath(QStringLiteral("state.sqlite"))} +
           extra;
}

QString baseUrl(quint16 port)
{
    return QStringLiteral("127.0.0.1:%1%2").arg(port).arg(QLatin1String(CaptionService::basePath));
}

QUrl liveUrl(quint16 port)
{
    return QUrl(QStringLiteral("ws://") + baseUrl(port) + QStringLiteral("live"));
}

// Signs in over HTTP as the application does; the token, or empty.
QByteArray login(quint16 port)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://") + baseUrl(port) + QStringLiteral("account/login")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(network.post(request, R"({"username":"bench","password":"bench"})"));
    waitUntil([&] { return reply->isFinished(); }, 30s);
    const auto body = nlohmann::json::parse(reply->readAll().toStdString(), nullptr, false);
    return body.is_object() && body.contains("token") ? QByteArray::fromStdString(body["token"].get<std::string>())
                                                      : QByteArray();
}

QByteArray startMessage(const char* target)
{
    return QByteArray(R"({"type":"start","targets":[")") + target + R"("],"translationMode":"realtime"})";
}

// --- one session, one frame at a time -------------------------------------------------------------

void BM_BareWebSocketRoundTrip(benchmark::State& state)
{
    application();
    QWebSocketServer server(QStringLiteral("echo"), QWebSocketServer::NonSecureMode);
    server.listen(QHostAddress::LocalHost, 0);
    std::unique_ptr<QWebSocket> peer;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        peer.reset(server.nextPendingConnection());
        QObject::connect(peer.get(), &QWebSocket::binaryMessageReceived, [&](const QByteArray&) {
            peer->sendTextMessage(QStringLiteral(R"({"type":"transcript","sequence":1,"text":"word","final":true})"));
        });
    });
    QWebSocket client;
    int answers = 0;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString&) { ++answers; });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort())));
    waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }, 10s);
    const QByteArray frame(3200, '\0');
    std::vector<double> latencies;
    for (auto _ : state) {
        const int before = answers;
        const auto sent = Clock::now();
        client.sendBinaryMessage(frame);
        waitUntil([&] { return answers > before; }, 10s);
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    record(state, "bare.single", "p50_ms", percentile(latencies, 0.5));
}
BENCHMARK(BM_BareWebSocketRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ServiceFrameToTranscript(benchmark::State& state)
{
    application();
    QTemporaryDir dir;
    ServiceConfig config;
    config.port = 0;
    config.demoUser = QStringLiteral("bench");
    config.demoPassword = QStringLiteral("bench");
    config.demoMinutes = 1'000'000;
    config.scriptFile = writeFile(dir, QStringLiteral("script.json"), oneLinePerFrameScript);
    CaptionService service(config);
    service.listen();
    const QByteArray token = login(service.port());

    QWebSocket client;
    int transcripts = 0;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& text) {
        if (text.contains(QStringLiteral("\"type\":\"transcript\""))) {
            ++transcripts;
        }
    });
    QNetworkRequest request(liveUrl(service.port()));
    request.setRawHeader("Authorization", "Bearer " + token);
    client.open(request);
    waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }, 10s);
    client.sendTextMessage(QString::fromUtf8(startMessage("en")));
    const QByteArray frame(3200, '\0');
    std::vector<double> latencies;
    for (auto _ : state) {
        const int before = transcripts;
        const auto sent = Clock::now();
        client.sendBinaryMessage(frame);
        waitUntil([&] { return transcripts > before; }, 10s);
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    record(state, "service.single", "p50_ms", percentile(latencies, 0.5));
    client.close();
}
BENCHMARK(BM_ServiceFrameToTranscript)->Unit(benchmark::kMicrosecond)->UseRealTime();

// --- 200 realtime sessions ------------------------------------------------------------------------

// Frame→transcript latency of the frames of `phase`, as counters named `label` + "p50_ms" and so on.
void recordLatencies(benchmark::State& state, const std::string& group, const std::string& label,
                     const RealtimeSessions& sessions, int phase)
{
    const std::vector<double> latencies = sessions.latenciesMs(phase);
    record(state, group, label + "p50_ms", percentile(latencies, 0.5));
    record(state, group, label + "p99_ms", percentile(latencies, 0.99));
    record(state, group, label + "max_ms", percentile(latencies, 1.0));
    // Frames whose transcript had not come by the end.
    record(state, group, label + "unanswered", double(sessions.framesSent(phase)) - double(latencies.size()));
}

RealtimeSessions::Options realtimeOptions(const QUrl& url, const QByteArray& token)
{
    RealtimeSessions::Options options;
    options.url = url;
    options.token = token;
    options.startMessage = token.isEmpty() ? QByteArray() : startMessage("en");
    options.sessions = realtimeSessions;
    options.oneTranscriptPerFrame = true;
    return options;
}

// Realtime sessions against `server` for the warm-up and the window: latency, and the server's
// processor time and memory, under `prefix`.
void measureRealtime(benchmark::State& state, const std::string& prefix, BenchProcess& server,
                     RealtimeSessions::Options options)
{
    RealtimeSessions sessions(std::move(options));
    if (!sessions.open(60s)) {
        state.SkipWithError("not every session became ready");
        return;
    }
    sessions.startAudio();
    runFor(warmUp);
    const double cpuBefore = server.cpuSeconds();
    const double clientCpuBefore = ProcessUsage::threadCpuSeconds();
    const auto from = Clock::now();
    sessions.setPhase(0);
    runFor(latencyWindow);
    sessions.endPhase();
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    const double cpu = server.cpuSeconds() - cpuBefore;
    const double clientCpu = ProcessUsage::threadCpuSeconds() - clientCpuBefore;
    // Answers to the last frames of the window are still on their way.
    runFor(1s);
    if (sessions.failures() > 0) {
        state.SkipWithError("sessions ended early");
        return;
    }
    recordLatencies(state, prefix, "", sessions, 0);
    record(state, prefix, "cpu_percent", 100.0 * cpu / seconds);
    record(state, prefix, "rss_MiB", server.residentMiB());
    // The clients' thread: near 100 % it, not the server, would set the pace.
    record(state, prefix, "client_cpu_percent", 100.0 * clientCpu / seconds);
}

void BM_BareServerRealtimeSessions(benchmark::State& state)
{
    application();
    BenchProcess server(QCoreApplication::applicationFilePath(), {QLatin1String(bareEchoOption)});
    if (!server.started()) {
        state.SkipWithError("the bare server did not start");
        return;
    }
    for (auto _ : state) {
        measureRealtime(state, "bare.realtime", server,
                        realtimeOptions(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.port())), {}));
    }
}
BENCHMARK(BM_BareServerRealtimeSessions)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ServiceRealtimeSessions(benchmark::State& state)
{
    application();
    QTemporaryDir dir;
    BenchProcess service(QStringLiteral(VEXA_CAPTION_SERVICE_EXECUTABLE),
                         serviceArguments(dir, {QStringLiteral("--script"),
                                                writeFile(dir, QStringLiteral("script.json"), oneLinePerFrameScript)}));
    const QByteArray token = service.started() ? login(service.port()) : QByteArray();
    if (token.isEmpty()) {
        state.SkipWithError("the service did not start or the login failed");
        return;
    }
    record(state, "service.quiet", "idle_rss_MiB", service.residentMiB());
    for (auto _ : state) {
        measureRealtime(state, "service.quiet", service, realtimeOptions(liveUrl(service.port()), token));
    }
}
BENCHMARK(BM_ServiceRealtimeSessions)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Processes that spin for as long as this object lives.
class BusyProcesses {
public:
    explicit BusyProcesses(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto& process = processes_.emplace_back(std::make_unique<QProcess>());
            process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            process->waitForStarted();
        }
    }
    ~BusyProcesses()
    {
        for (auto& process : processes_) {
            process->kill();
            process->waitForFinished();
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> processes_;
};

enum class Flood { limited, hashed };

// The same 200 sessions, in quiet phases (0) alternating with phases of 20 failed logins a second
// (1), so that both meet the same load from the rest of the machine. After each flood phase the
// attempts under way are let finish before the next phase begins. When every attempt is hashed, a
// third phase (2) runs as many busy processes beside the service as it has password workers: the
// processor time a flood takes from the machine, without the service handling a single login.
// Where the flood costs no more than that, the service itself adds nothing to it.
void BM_ServiceRealtimeSessionsBesideLoginFlood(benchmark::State& state)
{
    application();
    const auto flood = Flood(state.range(0));
    const std::string prefix = flood == Flood::limited ? "service.limited" : "service.hashed";
    QTemporaryDir dir;
    QStringList extra{QStringLiteral("--script"), writeFile(dir, QStringLiteral("script.json"), oneLinePerFrameScript)};
    if (flood == Flood::hashed) {
        // Every attempt reaches a password check: the worst a flood can do below the limits.
        extra << QStringLiteral("--login-limit") << QStringLiteral("1000000") << QStringLiteral("--address-login-limit")
              << QStringLiteral("1000000");
    }
    BenchProcess service(QStringLiteral(VEXA_CAPTION_SERVICE_EXECUTABLE), serviceArguments(dir, extra));
    const QByteArray token = service.started() ? login(service.port()) : QByteArray();
    if (token.isEmpty()) {
        state.SkipWithError("the service did not start or the login failed");
        return;
    }
    for (auto _ : state) {
        RealtimeSessions sessions(realtimeOptions(liveUrl(service.port()), token));
        if (!sessions.open(60s)) {
            state.SkipWithError("not every session became ready");
            return;
        }
        LoginFlood logins(service.port(), failedLoginsPerSecond);
        sessions.startAudio();
        runFor(warmUp);
        for (int round = 0; round < floodRounds; ++round) {
            sessions.setPhase(0);
            runFor(floodPhase);
            sessions.setPhase(1);
            logins.start();
            runFor(floodPhase);
            logins.pause();
            sessions.endPhase();
            waitUntil([&] { return logins.inFlight() == 0; }, 30s);
            if (flood == Flood::hashed) {
                sessions.setPhase(2);
                BusyProcesses busy(loginWorkers);
                runFor(floodPhase);
                sessions.endPhase();
            }
        }
        runFor(1s);
        logins.stop();
        if (sessions.failures() > 0) {
            state.SkipWithError("sessions ended early");
            return;
        }
        recordLatencies(state, prefix, "quiet.", sessions, 0);
        recordLatencies(state, prefix, "flood.", sessions, 1);
        if (flood == Flood::hashed) {
            recordLatencies(state, prefix, "busy.", sessions, 2);
        }
        const auto status = [&](int code) {
            const auto it = logins.statuses().find(code);
            return it == logins.statuses().end() ? 0.0 : double(it->second);
        };
        record(state, prefix, "logins", logins.sent());
        record(state, prefix, "refused_429", status(429));
        record(state, prefix, "busy_503", status(503));
        record(state, prefix, "wrong_401", status(401));
        record(state, prefix, "unanswered_logins", logins.unanswered());
        record(state, prefix, "login_p50_ms", percentile(logins.answerMs(), 0.5));
    }
}
BENCHMARK(BM_ServiceRealtimeSessionsBesideLoginFlood)
    ->Arg(int(Flood::limited))
    ->Arg(int(Flood::hashed))
    ->ArgName("all_hashed")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// --- Spanish translations -------------------------------------------------------------------------

// Every revision a realtime session sends for translation during one pass of the demo script: the
// lines the bare command is given.
QStringList demoScriptRevisions()
{
    const CaptionScript script = CaptionScript::builtIn();
    ScriptRecognizer recognizer(script);
    const std::vector<std::int16_t> frame(1600, 0);
    QStringList texts;
    for (std::int64_t ms = 0; ms < script.durationMs(); ms += 100) {
        for (const TranscriptUpdate& update : recognizer.accept(frame)) {
            texts << update.text;
        }
    }
    return texts;
}

// Runs `apertium -u eng-spa` on `input`; the lines of its output, or none if it failed.
std::optional<int> bareApertium(const QByteArray& input)
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("apertium"), {QStringLiteral("-u"), QStringLiteral("eng-spa")});
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return int(process.readAllStandardOutput().trimmed().count('\n') + 1);
}

// The bare command on the same lines: started once per line, as a caption service without a
// running pipeline would (a sample of the lines is enough for the rate), or once for all of them,
// many times over, so that its start-up is spread thin (the most one pipeline can translate).
void BM_BareApertium(benchmark::State& state)
{
    const bool oneRun = state.range(0) == 1;
    const QStringList revisions = demoScriptRevisions();
    // The lines each start of the command is given.
    std::vector<QStringList> runs;
    if (oneRun) {
        runs.emplace_back();
        for (int pass = 0; pass < 20; ++pass) {
            runs.back() += revisions;
        }
    } else {
        for (const QString& line : revisions.mid(0, 12)) {
            runs.push_back({line});
        }
    }
    for (auto _ : state) {
        const auto from = Clock::now();
        qsizetype lines = 0;
        for (const QStringList& run : runs) {
            if (bareApertium(run.join(QLatin1Char('\n')).toUtf8() + '\n') != run.size()) {
                state.SkipWithError("apertium -u eng-spa failed");
                return;
            }
            lines += run.size();
        }
        record(state, oneRun ? "apertium.one_run" : "apertium.per_line", "lines_per_s",
               double(lines) / std::chrono::duration<double>(Clock::now() - from).count());
    }
}
BENCHMARK(BM_BareApertium)->Arg(0)->Arg(1)->ArgName("one_run")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ServiceSpanishTranslations(benchmark::State& state)
{
    application();
    const int count = int(state.range(0));
    const std::string prefix = "service.spanish_" + std::to_string(count);
    QTemporaryDir dir;
    // The built-in demo script and Apertium from PATH, as scripts/run starts it.
    BenchProcess service(QStringLiteral(VEXA_CAPTION_SERVICE_EXECUTABLE), serviceArguments(dir));
    const QByteArray token = service.started() ? login(service.port()) : QByteArray();
    if (token.isEmpty()) {
        state.SkipWithError("the service did not start or the login failed");
        return;
    }
    const auto scriptFrames = int(CaptionScript::builtIn().durationMs() / 100);
    for (auto _ : state) {
        RealtimeSessions::Options options;
        options.url = liveUrl(service.port());
        options.token = token;
        options.startMessage = startMessage("es");
        options.sessions = count;
        // Each session joins the script at its own point, as independent speakers would.
        options.leadFrames = [count, scriptFrames](int session) { return session * scriptFrames / count; };
        RealtimeSessions sessions(std::move(options));
        int offered = 0;
        int translated = 0;
        int failed = 0;
        // When each revision's transcript came, for the time until its translation.
        std::map<std::tuple<int, std::int64_t, std::int64_t>, Clock::time_point> transcriptAt;
        std::vector<double> lagMs;
        sessions.onMessage([&](int session, const nlohmann::json& message, Clock::time_point at) {
            const std::string type = message.value("type", "");
            if (type != "transcript" && type != "translation" && type != "translation_error") {
                return;
            }
            const auto key = std::make_tuple(session, message.value("sequence", std::int64_t(0)),
                                             message.value("revision", std::int64_t(0)));
            if (type == "transcript") {
                ++offered;
                transcriptAt[key] = at;
            } else if (type == "translation_error") {
                ++failed;
            } else {
                ++translated;
                if (const auto it = transcriptAt.find(key); it != transcriptAt.end()) {
                    lagMs.push_back(std::chrono::duration<double, std::milli>(at - it->second).count());
                }
            }
        });
        if (!sessions.open(60s)) {
            state.SkipWithError("not every session became ready");
            return;
        }
        sessions.startAudio();
        runFor(translationWarmUp);
        sessions.setPhase(0);
        const auto from = Clock::now();
        runFor(translationWindow);
        const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
        sessions.endPhase();
        record(state, prefix, "translations_per_s", translated / seconds);
        // Revisions sent for translation; the rest were superseded while they waited.
        record(state, prefix, "offered_per_s", offered / seconds);
        record(state, prefix, "errors", failed);
        record(state, prefix, "lag_p50_ms", percentile(lagMs, 0.5));
        record(state, prefix, "lag_p99_ms", percentile(lagMs, 0.99));
        const std::vector<double> completes = sessions.stop(completeLimit);
        record(state, prefix, "completed", double(completes.size()));
        record(state, prefix, "complete_max_s", percentile(completes, 1.0));
    }
}
BENCHMARK(BM_ServiceSpanishTranslations)
    ->Arg(1)
    ->Arg(5)
    ->Arg(20)
    ->ArgName("sessions")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// --- the ratio table ------------------------------------------------------------------------------

void printRatios()
{
    struct Row {
        const char* label;
        const char* figure;
        const char* baseline;
    };
    const Row rows[] = {
        {"1 session, frame->transcript p50 ms | bare round trip", "service.single.p50_ms", "bare.single.p50_ms"},
        {"200 sessions, p50 ms | bare server", "service.quiet.p50_ms", "bare.realtime.p50_ms"},
        {"200 sessions, p99 ms | bare server", "service.quiet.p99_ms", "bare.realtime.p99_ms"},
        {"+ 20 failed logins/s (limits on), p50 | quiet phases", "service.limited.flood.p50_ms",
         "service.limited.quiet.p50_ms"},
        {"+ 20 failed logins/s (limits on), p99 | quiet phases", "service.limited.flood.p99_ms",
         "service.limited.quiet.p99_ms"},
        {"+ 20 failed logins/s (all hashed), p50 | quiet phases", "service.hashed.flood.p50_ms",
         "service.hashed.quiet.p50_ms"},
        {"+ 20 failed logins/s (all hashed), p99 | quiet phases", "service.hashed.flood.p99_ms",
         "service.hashed.quiet.p99_ms"},
        {"+ 20 failed logins/s (all hashed), p99 | busy phases", "service.hashed.flood.p99_ms",
         "service.hashed.busy.p99_ms"},
        {"200 sessions, CPU % of a core | bare server", "service.quiet.cpu_percent", "bare.realtime.cpu_percent"},
        {"200 sessions, RSS MiB | bare server", "service.quiet.rss_MiB", "bare.realtime.rss_MiB"},
        {"200 sessions, RSS MiB | service idle", "service.quiet.rss_MiB", "service.quiet.idle_rss_MiB"},
        {"es translations/s, 1 session | apertium per line", "service.spanish_1.translations_per_s",
         "apertium.per_line.lines_per_s"},
        {"es translations/s, 5 sessions | apertium per line", "service.spanish_5.translations_per_s",
         "apertium.per_line.lines_per_s"},
        {"es translations/s, 20 sessions | apertium per line", "service.spanish_20.translations_per_s",
         "apertium.per_line.lines_per_s"},
        {"es translations/s, 20 sessions | revisions offered", "service.spanish_20.translations_per_s",
         "service.spanish_20.offered_per_s"},
        {"es translations/s, 20 sessions | apertium one run", "service.spanish_20.translations_per_s",
         "apertium.one_run.lines_per_s"},
    };
    std::printf("\n%-54s %12s %12s %9s\n", "figure | baseline", "value", "baseline", "ratio");
    for (const Row& row : rows) {
        const auto figure = figures().find(row.figure);
        const auto baseline = figures().find(row.baseline);
        if (figure == figures().end() || baseline == figures().end()) {
            continue;
        }
        std::printf("%-54s %12.2f %12.2f %8.2fx\n", row.label, figure->second, baseline->second,
                    baseline->second > 0 ? figure->second / baseline->second : 0.0);
    }
}

// The baseline server: a plain Qt WebSocket server that answers every binary frame with a
// transcript and a translation shaped like the service's, and does nothing else.
int runBareEchoServer(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QWebSocketServer server(QStringLiteral("bare"), QWebSocketServer::NonSecureMode);
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        return 1;
    }
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        while (QWebSocket* peer = server.nextPendingConnection()) {
            peer->setParent(&server);
            QObject::connect(peer, &QWebSocket::binaryMessageReceived, peer, [peer](const QByteArray&) {
                peer->sendTextMessage(
                    QStringLiteral(R"({"final":true,"revision":1,"sequence":1,"text":"one","type":"transcript"})"));
                peer->sendTextMessage(QStringLiteral(
                    R"({"final":true,"revision":1,"sequence":1,"target":"en","text":"one","type":"translation"})"));
            });
            QObject::connect(peer, &QWebSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
    std::printf("bare server listening on http://127.0.0.1:%u/\n", unsigned(server.serverPort()));
    std::fflush(stdout);
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], bareEchoOption) == 0) {
        return runBareEchoServer(argc, argv);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    printRatios();
    benchmark::Shutdown();
    return 0;
}
