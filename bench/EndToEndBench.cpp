// End-to-end caption latency with the reference service's script recogniser: the application's
// session model captures system sound from the PulseAudio server of scripts/test-env, streams it to
// the service (in this process, on loopback) and applies what comes back. The script finishes one
// line with every 100 ms frame, so line N belongs to frame N. For 200 lines the figure is the time
// from the service's receipt of frame N to line N appearing in the model's original timeline: the
// service's work plus the application's receive and apply path (the 100 ms framing of the capture
// comes before it and is not part of it). The baseline, measured in the same run, is a bare
// WebSocket round trip on the same loopback: a frame out, one small JSON message back and parsed.
//
// Needs the sound server and the Secret Service: run it through scripts/bench (scripts/test-env).
#include "CaptionService.h"

#include "account/AccountClient.h"
#include "account/Credentials.h"
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <QCoroTask>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

using namespace vexa;
using namespace vexa::service;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int measuredLines = 200;
// Lines at the start are left out: the capture and the connection are still settling.
constexpr int warmUpLines = 10;

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_end_to_end";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop (sleeping while nothing happens) until `done` or the limit.
template <typename Predicate> bool waitUntil(Predicate done, std::chrono::seconds limit)
{
    bool expired = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { expired = true; });
    timer.start(limit);
    while (!done() && !expired) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return done();
}

template <typename T> void runToEnd(QCoro::Task<T> task)
{
    bool done = false;
    auto wrapper = [](QCoro::Task<T> inner, bool& flag) -> QCoro::Task<> {
        co_await std::move(inner);
        flag = true;
    };
    auto running = wrapper(std::move(task), done);
    waitUntil([&] { return done; }, std::chrono::seconds(60));
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto index = std::size_t(fraction * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

void BM_BareWebSocketRoundTrip(benchmark::State& state)
{
    application();
    QWebSocketServer server(QStringLiteral("echo"), QWebSocketServer::NonSecureMode);
    server.listen(QHostAddress::LocalHost, 0);
    std::unique_ptr<QWebSocket> peer;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        peer.reset(server.nextPendingConnection());
        QObject::connect(peer.get(), &QWebSocket::binaryMessageReceived, [&](const QByteArray&) {
            peer->sendTextMessage(QStringLiteral(R"({"type":"transcript","sequence":1,"text":"tick","final":true})"));
        });
    });
    QWebSocket client;
    int answers = 0;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& text) {
        benchmark::DoNotOptimize(nlohmann::json::parse(text.toStdString()));
        ++answers;
    });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort())));
    waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }, std::chrono::seconds(10));
    const QByteArray frame(3200, '\0');
    std::vector<double> latencies;
    for (auto _ : state) {
        const int before = answers;
        const auto sent = Clock::now();
        client.sendBinaryMessage(frame);
        waitUntil([&] { return answers > before; }, std::chrono::seconds(10));
        latencies.push_back(milliseconds(Clock::now() - sent));
    }
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
}
BENCHMARK(BM_BareWebSocketRoundTrip)->Iterations(measuredLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameToCaptionInModel(benchmark::State& state)
{
    application();
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        state.SkipWithError("needs the sound server and the Secret Service: run through scripts/bench");
        return;
    }
    QTemporaryDir dir;
    QFile script(dir.filePath(QStringLiteral("script.json")));
    script.open(QIODevice::WriteOnly);
    script.write(R"({"loop": true, "lines": [{"text": "tick", "start": 0, "end": 100}]})");
    script.close();
    ServiceConfig config;
    config.port = 0;
    config.demoUser = QStringLiteral("bench");
    config.demoPassword = QStringLiteral("bench");
    config.scriptFile = script.fileName();
    CaptionService service(config);
    service.listen();

    SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
    AccountClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(service.port())));
    Credentials credentials(QStringLiteral("com.vexasubtitle.bench.endtoend"));
    SubtitleModel::Services services;
    services.defaults = &store;
    services.translationModeDefaults = &store;
    services.accountClient = &client;
    services.credentials = &credentials;
    SubtitleModel model(services);
    model.setUsername(QStringLiteral("bench"));
    model.setPassword(QStringLiteral("bench"));
    runToEnd(model.login());
    model.setSource(SubtitleModel::Source::system);
    model.setTargets({QStringLiteral("en")});

    std::map<qint64, Clock::time_point> received;
    std::map<qint64, Clock::time_point> shown;
    QObject::connect(&service, &CaptionService::liveAudioReceived, [&](qint64 totalSamples) {
        if (totalSamples % 1600 == 0) {
            received.emplace(totalSamples / 1600, Clock::now());
        }
    });
    QObject::connect(&model, &SubtitleModel::originalTimelineChanged, [&] {
        const auto now = Clock::now();
        for (const CaptionTimeline::Entry& entry : model.sourceTimeline().entries()) {
            if (entry.final) {
                shown.emplace(entry.sequence, now);
            }
        }
    });

    for (auto _ : state) {
        runToEnd(model.start());
        if (!model.active()) {
            state.SkipWithError("the live session did not start");
            break;
        }
        waitUntil([&] { return qint64(shown.size()) >= warmUpLines + measuredLines; }, std::chrono::seconds(60));
        runToEnd(model.stop());
    }
    credentials.remove();

    std::vector<double> latencies;
    for (qint64 line = warmUpLines + 1; line <= warmUpLines + measuredLines; ++line) {
        const auto from = received.find(line);
        const auto to = shown.find(line);
        if (from != received.end() && to != shown.end()) {
            latencies.push_back(milliseconds(to->second - from->second));
        }
    }
    if (latencies.size() < measuredLines) {
        state.SkipWithError("not every line arrived");
        return;
    }
    state.counters["lines"] = double(latencies.size());
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
}
BENCHMARK(BM_FrameToCaptionInModel)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
