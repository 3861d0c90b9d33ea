#include "PasswordHash.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vexa::service {
namespace {

constexpr int patienceMs = 20'000;

struct Outcome {
    int exitCode = -1;
    QString standardError;
};

Outcome runToEnd(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(QStringLiteral(VEXA_CAPTION_SERVICE_EXECUTABLE), arguments);
    EXPECT_TRUE(process.waitForStarted(patienceMs));
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(patienceMs)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "still running: " << arguments.join(' ').toStdString();
    }
    return {process.exitCode(),
            QString::fromUtf8(process.readAllStandardError()) + QString::fromUtf8(process.readAllStandardOutput())};
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return file.fileName();
}

// The executable as a user starts it: a free port, the demo account from the command line, the
// account API and the live endpoint on the printed address.
TEST(ServiceProcess, ServesTheAddressItPrints)
{
    QProcess process;
    process.start(QStringLiteral(VEXA_CAPTION_SERVICE_EXECUTABLE),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--demo-user"), QStringLiteral("ana"),
                   QStringLiteral("--demo-password"), QStringLiteral("pass word")});
    ASSERT_TRUE(process.waitForStarted(patienceMs));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, patienceMs));
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    const auto match = QRegularExpression(QStringLiteral("^vexa-caption-service listening on "
                                                         "(http://127\\.0\\.0\\.1:(\\d+)/vexa/api/subtitle/)$"))
                           .match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    const QUrl base(match.captured(1));

    QNetworkAccessManager network;
    QNetworkRequest login(base.resolved(QUrl(QStringLiteral("account/login"))));
    login.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = network.post(login, R"({"username":"ana","password":"pass word"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, patienceMs));
    ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const auto session = nlohmann::json::parse(reply->readAll().toStdString());
    reply->deleteLater();

    QUrl live = base.resolved(QUrl(QStringLiteral("live")));
    live.setScheme(QStringLiteral("ws"));
    QNetworkRequest handshake(live);
    handshake.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(session["token"]));
    QWebSocket socket;
    QStringList received;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) { received << text; });
    socket.open(handshake);
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, patienceMs));
    socket.sendTextMessage(QStringLiteral(R"({"type":"start","targets":["en"],"translationMode":"complete"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, patienceMs));
    EXPECT_EQ(nlohmann::json::parse(received.front().toStdString()),
              (nlohmann::json{{"type", "ready"}, {"translationMode", "complete"}}));
    socket.close(QWebSocketProtocol::CloseCodeGoingAway);

    process.terminate();
    EXPECT_TRUE(process.waitForFinished(patienceMs));
}

TEST(ServiceProcess, BadCommandLinesAreRefusedWithAMessage)
{
    QTemporaryDir dir;
    const QString plainPasswords =
        writeFile(dir, QStringLiteral("plain.json"),
                  R"({"users":[{"id":"1","username":"a","password":"hunter2","limitMinutes":5}]})");
    const QString badScript = writeFile(dir, QStringLiteral("script.json"), R"({"lines": "none"})");
    struct Case {
        QStringList arguments;
        int exitCode;
        const char* mentions;
    };
    const Case cases[] = {
        {{QStringLiteral("--port"), QStringLiteral("70000")}, 2, "--port"},
        {{QStringLiteral("--port"), QStringLiteral("http")}, 2, "--port"},
        {{QStringLiteral("--listen"), QStringLiteral("localhost;rm")}, 2, "--listen"},
        {{QStringLiteral("--recognizer"), QStringLiteral("magic")}, 2, "--recognizer"},
        {{QStringLiteral("--demo-password"), QString()}, 2, "--demo-password"},
        {{QStringLiteral("--demo-minutes"), QStringLiteral("-1")}, 2, "--demo-minutes"},
        {{QStringLiteral("--token-lifetime"), QStringLiteral("0")}, 2, "--token-lifetime"},
        {{QStringLiteral("--no-such-option")}, 2, "no-such-option"},
        {{QStringLiteral("stray")}, 2, "stray"},
        {{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--users"), dir.filePath("missing.json")},
         1,
         "missing.json"},
        {{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--users"), plainPasswords},
         1,
         "password hash"},
        {{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--script"), badScript}, 1, "script.json"},
        {{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--recognizer"), QStringLiteral("pocketsphinx"),
          QStringLiteral("--model"), dir.filePath("no-model")},
         1,
         "no-model"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runToEnd(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(outcome.standardError.contains(QLatin1String(c.mentions)))
            << c.arguments.join(' ').toStdString() << ": " << outcome.standardError.toStdString();
    }
}

TEST(ServiceProcess, PortInUseIsAnError)
{
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    const Outcome outcome = runToEnd({QStringLiteral("--port"), QString::number(occupant.serverPort())});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(outcome.standardError.contains(QStringLiteral("cannot listen"))) << outcome.standardError.toStdString();
}

TEST(ServiceProcess, HashPasswordPrintsAHashThatVerifies)
{
    QProcess process;
    process.start(QStringLiteral(VEXA_CAPTION_SERVICE_EXECUTABLE), {QStringLiteral("--hash-password")});
    ASSERT_TRUE(process.waitForStarted(patienceMs));
    process.write("correct horse\n");
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(patienceMs));
    EXPECT_EQ(process.exitCode(), 0);
    const QString hash = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    EXPECT_FALSE(hash.contains(QStringLiteral("correct horse")));
    EXPECT_TRUE(PasswordHash::verify(QStringLiteral("correct horse"), hash)) << hash.toStdString();
    EXPECT_FALSE(PasswordHash::verify(QStringLiteral("correct horse "), hash));

    EXPECT_EQ(runToEnd({QStringLiteral("--hash-password")}, "").exitCode, 2) << "no password, no hash";
}

} // namespace
} // namespace vexa::service
