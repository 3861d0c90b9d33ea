/*
 * Runs the caption service executable as a process of its own and checks it from outside: the
 * address it prints, refusals of bad command lines, a port already taken, the password-hashing
 * mode, shutdown on SIGTERM, state kept in the SQLite file across restarts, users removed between
 * runs, and login throttling beside a live session. runToEnd is for runs that end by themselves:
 * it feeds standard input, waits, and returns the exit code with the output. Longer-lived
 * processes go through the harness's ServiceProcess and LiveClient. Every case gives the service a
 * state file of its own or reuses one across its own restarts.
 */
#include "LiveConnection.h"
#include "PasswordHash.h"
#include "ServiceHarness.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QWebSocket>

#include <csignal>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vexa::service {
namespace {

using test::LiveClient;
using test::patienceMs;
using test::ServiceProcess;

// What a finished run left behind; the output is standard error followed by standard output, so a
// message checked for is found on either stream.
struct Outcome {
    int exitCode = -1;
    QString standardError;
};

// Takes the arguments by value so that it can append a state path. The input is written and the
// write channel closed at once, so a service that reads standard input sees end of input after it;
// with the default empty input that happens immediately.
Outcome runToEnd(QStringList arguments, const QByteArray& input = {})
{
    // A state file of its own unless the case names one: the service holds its state file
    // exclusively, and other suites run services beside this one.
    QTemporaryDir state;
    // Runs with --hash-password get no --state added, so such a case runs with exactly the
    // arguments it names.
    if (!arguments.contains(QStringLiteral("--state")) && !arguments.contains(QStringLiteral("--hash-password"))) {
        arguments << QStringLiteral("--state") << state.filePath(QStringLiteral("state.sqlite"));
    }
    QProcess process;
    process.start(QStringLiteral(VEXA_CAPTION_SERVICE_EXECUTABLE), arguments);
    EXPECT_TRUE(process.waitForStarted(patienceMs));
    process.write(input);
    process.closeWriteChannel();
    // A run that outlives the patience is killed and waited for, then recorded as a failure with
    // its command line; the exit code returned afterwards is whatever QProcess reports for the
    // killed process.
    if (!process.waitForFinished(patienceMs)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "still running: " << arguments.join(' ').toStdString();
    }
    // Both streams are read only after the process has ended, so the text is complete; a case's
    // expected mention is searched in this joined text.
    return {process.exitCode(),
            QString::fromUtf8(process.readAllStandardError()) + QString::fromUtf8(process.readAllStandardOutput())};
}

// Returns the full path, because the file was opened through dir.filePath. The QFile closes when
// it goes out of scope at return, so the content is written before the caller passes the path on.
// A failed open is reported but not fatal; the write then does nothing.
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
    // A state file of its own: the service holds its state file exclusively, and other suites run
    // services beside this one.
    QTemporaryDir state;
    QProcess process;
    // Port 0 lets the service choose a free port; the password contains a space to show that an
    // argument value is taken whole.
    process.start(QStringLiteral(VEXA_CAPTION_SERVICE_EXECUTABLE),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--demo-user"), QStringLiteral("ana"),
                   QStringLiteral("--demo-password"), QStringLiteral("pass word"), QStringLiteral("--state"),
                   state.filePath(QStringLiteral("state.sqlite"))});
    ASSERT_TRUE(process.waitForStarted(patienceMs));
    // Waits for a line or for the process to end, so a service that dies early fails on the
    // pattern check below instead of using up the whole patience.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, patienceMs));
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    // Capture 1 is the base URL with its trailing slash; capture 2, the port, is only required to
    // be digits.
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
    // The live endpoint is the same address under the ws scheme, which QWebSocket needs for a
    // plain connection.
    live.setScheme(QStringLiteral("ws"));
    QNetworkRequest handshake(live);
    // The token from the login answer goes in as a bearer header on the opening handshake.
    handshake.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(session["token"]));
    QWebSocket socket;
    QStringList received;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) { received << text; });
    socket.open(handshake);
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, patienceMs));
    socket.sendTextMessage(QStringLiteral(R"({"type":"start","targets":["en"],"translationMode":"complete"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, patienceMs));
    // The first message after start must be exactly this object: ready, with the requested
    // translation mode echoed and no other fields.
    EXPECT_EQ(nlohmann::json::parse(received.front().toStdString()),
              (nlohmann::json{{"type", "ready"}, {"translationMode", "complete"}}));
    socket.close(QWebSocketProtocol::CloseCodeGoingAway);

    // On Unix terminate sends SIGTERM, so this also checks that the service ends on that signal.
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(patienceMs));
}

// Errors in the command line itself (bad values, unknown options, stray words) exit 2; errors
// found when opening what the options name (files, models, databases) exit 1. Each message must
// name the offending option or file.
TEST(ServiceProcess, BadCommandLinesAreRefusedWithAMessage)
{
    QTemporaryDir dir;
    // A users file whose password field holds plain text instead of a hash; the service must
    // refuse it and speak of a password hash.
    const QString plainPasswords =
        writeFile(dir, QStringLiteral("plain.json"),
                  R"({"users":[{"id":"1","username":"a","password":"hunter2","limitMinutes":5}]})");
    // "lines" holds a string where a script needs a list.
    const QString badScript = writeFile(dir, QStringLiteral("script.json"), R"({"lines": "none"})");
    // 4096 bytes of 'x' cannot be opened as an SQLite database.
    const QString notADatabase = writeFile(dir, QStringLiteral("state.sqlite"), QByteArray(4096, 'x'));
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
        {{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--state"), notADatabase}, 1, "state.sqlite"},
        {{QStringLiteral("--idle-timeout"), QStringLiteral("0")}, 2, "--idle-timeout"},
        {{QStringLiteral("--login-limit"), QStringLiteral("none")}, 2, "--login-limit"},
        {{QStringLiteral("--max-sessions"), QStringLiteral("0")}, 2, "--max-sessions"},
        {{QStringLiteral("--connections-per-peer"), QStringLiteral("many")}, 2, "--connections-per-peer"},
        {{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--recognizer"), QStringLiteral("pocketsphinx"),
          QStringLiteral("--model"), dir.filePath("no-model")},
         1,
         "no-model"},
    };
    // Each case runs with its own state file, added by runToEnd, so no case is refused merely
    // because another holds the file.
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
    // The occupant keeps listening on its free port for the whole run, so the service given that
    // port cannot bind it and must exit 1.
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
    // The password ends in a line feed; the checks below show that the line end is dropped while
    // the space inside is kept, and that a trailing space would give a different password.
    process.write("correct horse\n");
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(patienceMs));
    EXPECT_EQ(process.exitCode(), 0);
    const QString hash = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    EXPECT_FALSE(hash.contains(QStringLiteral("correct horse")));
    EXPECT_TRUE(PasswordHash::verify(QStringLiteral("correct horse"), hash)) << hash.toStdString();
    EXPECT_FALSE(PasswordHash::verify(QStringLiteral("correct horse "), hash));

    // With empty input the service sees end of input at once and must exit 2 without printing a
    // hash.
    EXPECT_EQ(runToEnd({QStringLiteral("--hash-password")}, "").exitCode, 2) << "no password, no hash";
}

// SIGTERM with sessions open: each client hears why ("error", which the application shows as a
// failed connection) and gets close 1001; the service exits 0 and accepts nothing meanwhile.
TEST(ServiceProcess, SigtermEndsLiveSessionsInOrderAndExitsZero)
{
    ServiceProcess service;
    const QString token = service.login();
    std::vector<std::unique_ptr<LiveClient>> clients;
    // Two sessions, one per translation mode, each confirmed ready before the next opens.
    for (const char* mode : {"realtime", "complete"}) {
        auto client = std::make_unique<LiveClient>(service, token);
        ASSERT_TRUE(client->open());
        client->sendStart({"en"}, mode);
        ASSERT_TRUE(client->waitFor("ready"));
        clients.push_back(std::move(client));
    }
    // Only the first session gets audio, 10 frames of the default 3200 bytes, and is shown
    // producing transcripts, so at SIGTERM one session is mid-recognition and the other is idle.
    clients.front()->sendFrames(10);
    ASSERT_TRUE(clients.front()->waitFor("transcript"));

    ::kill(pid_t(service.process().processId()), SIGTERM);
    // For every session, in order: an error with the shutting-down code, then the close, then
    // close code 1001.
    for (const auto& client : clients) {
        const auto error = client->waitFor("error");
        ASSERT_TRUE(error);
        EXPECT_EQ((*error)["code"], LiveConnection::shuttingDown);
        EXPECT_TRUE(client->waitClosed());
        EXPECT_EQ(client->closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    }
    EXPECT_EQ(service.waitForExit(), 0);
}

// Tokens and charged audio survive a restart, even one after SIGKILL once the charge was written.
TEST(ServiceProcess, RestartKeepsUsersSignedInAndQuotasCharged)
{
    // The folder outlives all three processes below, which all use the one state file in it.
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state.sqlite"));
    QString token;
    {
        // This process ends with the scope, after it has been killed below.
        ServiceProcess service({QStringLiteral("--state"), state});
        token = service.login();
        LiveClient client(service, token);
        ASSERT_TRUE(client.open());
        client.sendStart({"en"}, "realtime");
        ASSERT_TRUE(client.waitFor("ready"));
        // Each frame of 3200 bytes is 1600 samples of 16-bit mono at 16 kHz, i.e. 0.1 s, so ten
        // frames charge one second.
        client.sendFrames(10);
        client.sendStop();
        ASSERT_TRUE(client.waitFor("complete"));

        // Wait for the service's own write of the charge (read through a fresh connection each
        // time), then crash it.
        const auto charged = [&] {
            double seconds = 0;
            {
                // A named connection keeps this peek apart from any default one; the inner scope
                // destroys the QSqlDatabase handle first, because removeDatabase expects no handle
                // to that connection to remain.
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
                db.setDatabaseName(state);
                if (db.open()) {
                    QSqlQuery query(db);
                    // Only the first row of the usage table is read; this service has a single
                    // user charged.
                    if (query.exec(QStringLiteral("SELECT used_seconds FROM usage")) && query.next()) {
                        seconds = query.value(0).toDouble();
                    }
                }
            }
            QSqlDatabase::removeDatabase(QStringLiteral("peek"));
            // Ten frames of 0.1 s, summed in floating point.
            return seconds > 0.999;
        };
        EXPECT_TRUE(QTest::qWaitFor(charged, patienceMs));
        // kill sends SIGKILL, so nothing after the charge's write gets a chance to run before the
        // restart.
        service.process().kill();
        EXPECT_EQ(service.waitForExit(), std::nullopt) << "killed, not exited";
    }

    ServiceProcess restarted({QStringLiteral("--state"), state});
    const test::HttpReply me = restarted.request("GET", QStringLiteral("account/me"), {}, token.toUtf8());
    ASSERT_EQ(me.status, 200) << me.body.toStdString();
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so a floating-point sum of ten 0.1 s
    // charges still compares equal to 1.0.
    EXPECT_DOUBLE_EQ(me.json()["quota"]["usedSeconds"].get<double>(), 1.0);

    // A logout answers 204; SIGTERM then ends the process normally before the third start reads
    // the same file.
    EXPECT_EQ(restarted.request("POST", QStringLiteral("account/logout"), {}, token.toUtf8()).status, 204);
    ::kill(pid_t(restarted.process().processId()), SIGTERM);
    EXPECT_EQ(restarted.waitForExit(), 0);
    ServiceProcess again({QStringLiteral("--state"), state});
    EXPECT_EQ(again.request("GET", QStringLiteral("account/me"), {}, token.toUtf8()).status, 401)
        << "a logout is kept too";
}

// A user removed from the users file while the service was down: neither the account API nor the
// live endpoint takes the token a login gave before.
TEST(ServiceProcess, TokenOfARemovedUserIsRefusedEverywhere)
{
    QTemporaryDir dir;
    // The minimum iteration count keeps the logins in this case fast.
    const QString hash = PasswordHash::create(QStringLiteral("secret"), PasswordHash::minimumIterations);
    // Builds one users-file entry; both users share the same hash of "secret", which login's
    // default password matches.
    const auto user = [&](const char* id, const char* name) {
        return R"({"id": ")" + QByteArray(id) + R"(", "username": ")" + name + R"(", "password": ")" + hash.toUtf8() +
               R"(", "limitMinutes": 60})";
    };
    const QString state = dir.filePath(QStringLiteral("state.sqlite"));
    QString token;
    {
        ServiceProcess service({QStringLiteral("--state"), state, QStringLiteral("--users"),
                                writeFile(dir, QStringLiteral("both.json"),
                                          R"({"users": [)" + user("1", "ana") + "," + user("2", "ben") + "]}")});
        // ben's token is made while the first process runs and the process ends with the scope,
        // leaving the token in the state file.
        token = service.login(QStringLiteral("ben"));
    }
    // Same state file, but a users file that lists only ana.
    ServiceProcess service({QStringLiteral("--state"), state, QStringLiteral("--users"),
                            writeFile(dir, QStringLiteral("one.json"), R"({"users": [)" + user("1", "ana") + "]}")});
    EXPECT_EQ(service.request("GET", QStringLiteral("account/me"), {}, token.toUtf8()).status, 401);
    LiveClient live(service, token);
    EXPECT_FALSE(live.open()) << "the handshake is refused";
    // ana still signs in, so the refusals above concern ben's token, not the state file or the
    // process.
    EXPECT_FALSE(service.login(QStringLiteral("ana")).isEmpty());
}

// A password check of a slow hash (two million PBKDF2 rounds) runs while a live session keeps
// being served: frames sent during the check get their transcripts before the check's answer.
// Then the wrong guesses are refused without hashing (429 with Retry-After).
TEST(ServiceProcess, LoginFloodLeavesLiveSessionsServedAndIsRefused)
{
    QTemporaryDir dir;
    // The demo user gets a fast hash so that opening the live session is quick; only the slow
    // user's check takes long.
    const QString fastHash = PasswordHash::create(QStringLiteral("secret"), PasswordHash::minimumIterations);
    const QByteArray users = R"({"users": [
        {"id": "1", "username": "demo", "password": ")" + fastHash.toUtf8() + R"(", "limitMinutes": 60},
        {"id": "2", "username": "slow", "limitMinutes": 60,
         "password": "pbkdf2-sha256$2000000$+D/Fj2P+gJ2E8VZatb0WKw==$yErS7LGm169AjCGdbc5VfKRIw/O5OMWUBdtYkhKphvc="}]})";
    ServiceProcess service({QStringLiteral("--users"), writeFile(dir, QStringLiteral("users.json"), users),
                            QStringLiteral("--script"),
                            writeFile(dir, QStringLiteral("script.json"),
                                      R"({"loop": true, "lines": [{"text": "word", "start": 0, "end": 100}]})"),
                            QStringLiteral("--login-limit"), QStringLiteral("3")});
    LiveClient live(service, service.login());
    ASSERT_TRUE(live.open());
    live.sendStart({"en"}, "realtime");
    ASSERT_TRUE(live.waitFor("ready"));

    // Every frame completes one line of the looping script, so each answers with a transcript.
    QNetworkAccessManager network;
    QNetworkRequest request(service.url(QStringLiteral("account/login")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // The wrong password still runs the full slow hash, since the name has no failures yet.
    QNetworkReply* slowLogin = network.post(request, R"({"username":"slow","password":"wrong"})");
    std::size_t transcriptsBeforeAnswer = 0;
    // A frame every 20 ms while the check runs; when the answer arrives the timer stops and the
    // transcripts received so far are counted, so later ones do not count.
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, [&] { live.sendFrames(1); });
    QObject::connect(slowLogin, &QNetworkReply::finished, [&] {
        frames.stop();
        transcriptsBeforeAnswer = live.ofType("transcript").size();
    });
    frames.start(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return slowLogin->isFinished(); }, patienceMs));
    EXPECT_EQ(slowLogin->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
    EXPECT_GE(transcriptsBeforeAnswer, 5u) << "the live session was served while the password was checked";
    slowLogin->deleteLater();

    // Two more wrong guesses reach the limit of three; the fourth is refused before any hashing,
    // and so is the right password until the window has passed.
    const auto attempt = [&](const char* password) {
        // deleteLater takes effect only when the event loop next runs, so reading the status and
        // Retry-After just after it still reads a live reply.
        QNetworkReply* reply =
            network.post(request, QByteArray(R"({"username":"slow","password":")") + password + "\"}");
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, patienceMs));
        reply->deleteLater();
        return std::make_pair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                              reply->rawHeader("Retry-After").toInt());
    };
    // The slow check above was the first wrong guess; these two are the second and third, which
    // reach the limit.
    EXPECT_EQ(attempt("wrong").first, 401);
    EXPECT_EQ(attempt("wrong").first, 401);
    // The fourth guess and the right password are both refused with 429 and a Retry-After between
    // 1 and 60 seconds.
    for (const char* password : {"wrong", "slow password"}) {
        const auto [status, retryAfter] = attempt(password);
        EXPECT_EQ(status, 429) << password;
        EXPECT_GE(retryAfter, 1) << password;
        EXPECT_LE(retryAfter, 60) << password;
    }
    EXPECT_EQ(service.request("POST", QStringLiteral("account/login"), R"({"username":"demo","password":"secret"})")
                  .status,
              200)
        << "other names from the same address still sign in";
}

} // namespace
} // namespace vexa::service
