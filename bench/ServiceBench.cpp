// Latency of the reference captioning service on loopback: one 100 ms audio frame sent, until the
// transcript it completes has arrived (the script recogniser finishes a one-word line with every
// frame, so each frame yields a "transcript" and its "translation"). The baseline, measured in the
// same run, is the bare WebSocket round trip: a server on the same loopback that answers every
// frame with one small text message. The difference is what the service itself adds: parsing,
// quota, recognition, translation and JSON.
#include "CaptionService.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <memory>

using namespace vexa::service;

namespace {

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_service";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

template <typename Predicate> void waitUntil(Predicate done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void openClient(QWebSocket& client, const QUrl& url, const QByteArray& token)
{
    QNetworkRequest request(url);
    if (!token.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + token);
    }
    client.open(request);
    waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; });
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
            peer->sendTextMessage(QStringLiteral(R"({"type":"transcript","sequence":1,"text":"word","final":true})"));
        });
    });
    QWebSocket client;
    int answers = 0;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString&) { ++answers; });
    openClient(client, QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort())), {});
    const QByteArray frame(3200, '\0');
    for (auto _ : state) {
        const int before = answers;
        client.sendBinaryMessage(frame);
        waitUntil([&] { return answers > before; });
    }
}
BENCHMARK(BM_BareWebSocketRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ServiceFrameToTranscript(benchmark::State& state)
{
    application();
    QTemporaryDir dir;
    QFile script(dir.filePath(QStringLiteral("script.json")));
    script.open(QIODevice::WriteOnly);
    script.write(R"({"loop": true, "lines": [{"text": "one", "start": 0, "end": 100},
        {"text": "two", "start": 100, "end": 200}, {"text": "three", "start": 200, "end": 300}]})");
    script.close();

    ServiceConfig config;
    config.port = 0;
    config.demoUser = QStringLiteral("bench");
    config.demoPassword = QStringLiteral("bench");
    config.demoMinutes = 1'000'000;
    config.scriptFile = script.fileName();
    CaptionService service(config);
    service.listen();
    const QString base =
        QStringLiteral("127.0.0.1:%1%2").arg(service.port()).arg(QLatin1String(CaptionService::basePath));

    // Sign in over HTTP as the application does, then open the live session.
    QNetworkAccessManager network;
    QNetworkRequest login(QUrl(QStringLiteral("http://") + base + QStringLiteral("account/login")));
    login.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = network.post(login, R"({"username":"bench","password":"bench"})");
    waitUntil([&] { return reply->isFinished(); });
    const QByteArray body = reply->readAll();
    const QByteArray token = body.mid(body.indexOf("\"token\":\"") + 9).split('"').front();
    reply->deleteLater();

    QWebSocket client;
    int transcripts = 0;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& text) {
        if (text.contains(QStringLiteral("\"type\":\"transcript\""))) {
            ++transcripts;
        }
    });
    openClient(client, QUrl(QStringLiteral("ws://") + base + QStringLiteral("live")), token);
    client.sendTextMessage(QStringLiteral(R"({"type":"start","targets":["en"],"translationMode":"realtime"})"));
    const QByteArray frame(3200, '\0');
    for (auto _ : state) {
        const int before = transcripts;
        client.sendBinaryMessage(frame);
        waitUntil([&] { return transcripts > before; });
    }
    client.close();
}
BENCHMARK(BM_ServiceFrameToTranscript)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
