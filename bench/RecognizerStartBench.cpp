// The reference captioning service with real recognition (pocketsphinx), run as a process of its
// own: ping→pong round trips of one running session while other sessions start (each loads a model
// of its own), against the same pings in quiet phases of the same run that alternate with the
// starts; and the service's resident memory per pocketsphinx session.
#include "service/BenchProcess.h"
#include "service/EventLoop.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QWebSocket>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace vexa::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Each round runs a quiet ping phase, then starts sessionsPerRound new sessions and pings the
// running session until all of them are ready, so quiet and starting samples alternate within one
// service process.
constexpr int rounds = 3;
constexpr int sessionsPerRound = 4;
// pingUntil checks `pings++ == quietPings` before each ping, so it sends exactly 200 pings per
// quiet phase, which gives 3 × 200 = 600 quiet samples over the run.
constexpr int quietPings = 200;
// This is the limit for every single wait: the login reply, a session's ready, each pong and the
// closing of the sessions.
constexpr auto patience = 60s;

// The QCoreApplication is built on the first call and kept for the process, since the Qt network
// and WebSocket objects below need one to exist.
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_service_recognizers";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The function posts the demo credentials to the service's login endpoint and waits for the reply.
// Parsing runs without exceptions, so a reply that is not JSON, or has no "token", yields an empty
// string.
QString login(quint16 port)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/vexa/api/subtitle/account/login").arg(port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = network.post(request, R"({"username":"demo","password":"secret"})");
    waitUntil([&] { return reply->isFinished(); }, patience);
    const auto session = nlohmann::json::parse(reply->readAll().toStdString(), nullptr, false);
    reply->deleteLater();
    return session.is_object() && session.contains("token")
               ? QString::fromStdString(session["token"].get<std::string>())
               : QString();
}

// A live session that has sent "start"; `ready` once the service answered it.
struct Session {
    QWebSocket socket;
    // The flag is sticky: once any text message contains "ready" it stays true, whatever messages
    // follow.
    bool ready = false;

    Session(quint16 port, const QString& token)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString& text) { ready = ready || text.contains(QStringLiteral("\"ready\"")); });
        // "start" is sent from the connected handler because a message sent before the handshake
        // completes would not reach the service.
        QObject::connect(&socket, &QWebSocket::connected, [this] {
            socket.sendTextMessage(QStringLiteral(R"({"type":"start","targets":["en"],"translationMode":"realtime"})"));
        });
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/vexa/api/subtitle/live").arg(port)));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        socket.open(request);
    }
};

// Pings `session` one after the other's pong until `done`, adding each round trip (ms) to `into`.
template <typename Predicate> void pingUntil(QWebSocket& socket, std::vector<double>& into, Predicate done)
{
    // `sent` and `answered` are shared by reference with the pong handler. The connection is
    // removed before returning, so a late pong cannot write into these locals once they are gone.
    Clock::time_point sent;
    bool answered = true;
    const auto connection = QObject::connect(&socket, &QWebSocket::pong, [&] {
        into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        answered = true;
    });
    // Only one ping is in flight at a time. The next one goes out after a pong, or after patience
    // runs out, in which case no sample is recorded for it.
    while (!done()) {
        answered = false;
        sent = Clock::now();
        socket.ping();
        waitUntil([&] { return answered; }, patience);
    }
    QObject::disconnect(connection);
}

void BM_PocketsphinxSessionsStarting(benchmark::State& state)
{
    application();
    for (auto _ : state) {
        QTemporaryDir dir;
        // Port 0 lets the system choose a free port, and service.port() reports the one in use.
        // The state file lives in a new temporary directory for each iteration.
        BenchProcess service(QStringLiteral(VEXA_CAPTION_SERVICE_EXECUTABLE),
                             {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--recognizer"),
                              QStringLiteral("pocketsphinx"), QStringLiteral("--demo-password"),
                              QStringLiteral("secret"), QStringLiteral("--state"),
                              dir.filePath(QStringLiteral("state.sqlite"))});
        if (!service.started()) {
            state.SkipWithError("the service did not start");
            return;
        }
        const QString token = login(service.port());
        Session running(service.port(), token);
        // The running session has to be ready before any ping, or the quiet figures would include
        // its own start.
        if (!waitUntil([&] { return running.ready; }, patience)) {
            state.SkipWithError("no ready");
            return;
        }
        std::vector<double> quiet;
        std::vector<double> starting;
        double perSessionMiB = 0;
        for (int round = 0; round < rounds; ++round) {
            int pings = 0;
            pingUntil(running.socket, quiet, [&] { return pings++ == quietPings; });

            // Only round 0 sets the per-session figure: resident growth until all four are ready,
            // divided by four. For example, 800 MiB of growth gives 200 MiB per session.
            const double before = service.residentMiB();
            std::vector<std::unique_ptr<Session>> sessions;
            for (int i = 0; i < sessionsPerRound; ++i) {
                sessions.push_back(std::make_unique<Session>(service.port(), token));
            }
            const auto allReady = [&] {
                return std::all_of(sessions.begin(), sessions.end(), [](const auto& s) { return s->ready; });
            };
            pingUntil(running.socket, starting, allReady);
            if (round == 0) {
                perSessionMiB = (service.residentMiB() - before) / sessionsPerRound;
            }
            // The loop waits until every new socket is unconnected, so the next round's quiet
            // phase does not overlap with sessions still closing.
            for (const auto& session : sessions) {
                session->socket.close(QWebSocketProtocol::CloseCodeGoingAway);
            }
            waitUntil(
                [&] {
                    return std::all_of(sessions.begin(), sessions.end(), [](const auto& s) {
                        return s->socket.state() == QAbstractSocket::UnconnectedState;
                    });
                },
                patience);
        }
        state.counters["quiet_p50_ms"] = percentile(quiet, 0.5);
        state.counters["quiet_p99_ms"] = percentile(quiet, 0.99);
        state.counters["starting_p50_ms"] = percentile(starting, 0.5);
        state.counters["starting_p99_ms"] = percentile(starting, 0.99);
        state.counters["MiB_per_session"] = perSessionMiB;
        // The ratios clamp the quiet percentile to at least 0.001 ms, so a zero quiet figure
        // cannot cause a division by zero.
        std::printf("ping→pong while %d pocketsphinx sessions start, against quiet phases: p50 %.2f / %.2f ms "
                    "(ratio %.1f), p99 %.2f / %.2f ms (ratio %.1f); %zu and %zu pings; %.0f MiB per session\n",
                    sessionsPerRound, percentile(starting, 0.5), percentile(quiet, 0.5),
                    percentile(starting, 0.5) / std::max(percentile(quiet, 0.5), 1e-3), percentile(starting, 0.99),
                    percentile(quiet, 0.99), percentile(starting, 0.99) / std::max(percentile(quiet, 0.99), 1e-3),
                    starting.size(), quiet.size(), perSessionMiB);
    }
}
BENCHMARK(BM_PocketsphinxSessionsStarting)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
