/*
 * Tests the account HTTP API end to end through ServiceHarness, which starts a service, sends
 * either built requests (request, login) or raw bytes (raw) and answers with the reply. The
 * harness clock starts at 1'800'000'000 and only moves when a test advances it, so session ends
 * and server times can be checked exactly. The tests cover login, status and logout; token expiry
 * and the Authorization header; method and path errors; broken HTTP; login limits under concurrent
 * guesses; how much a connection may buffer; and loading users files. Each test builds its own
 * harness, so no state carries over between tests.
 */
#include "HttpRequest.h"
#include "PasswordHash.h"
#include "ServiceError.h"
#include "ServiceHarness.h"
#include "UserDirectory.h"

#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace vexa::service::test {
namespace {

using nlohmann::json;

// Login, status, then logout. After logout both the status request and a second logout get 401, so
// the token no longer works anywhere.
TEST(AccountApi, LoginMeLogoutRoundTrip)
{
    ServiceHarness harness;
    const HttpReply login =
        harness.request("POST", QStringLiteral("account/login"), R"({"username":"demo","password":"secret"})");
    ASSERT_EQ(login.status, 200);
    const json session = login.json();
    ASSERT_TRUE(session["token"].is_string());
    const QByteArray token = QByteArray::fromStdString(session["token"].get<std::string>());
    EXPECT_GE(token.size(), 40) << "tokens carry at least 256 random bits";
    // The harness clock plus a one-hour session. The status reply at 479 repeats the same end
    // time, while serverTime is the clock itself.
    EXPECT_EQ(session["expiresAt"], 1'800'000'000 + 3600);
    EXPECT_EQ(session["user"], (json{{"id", "1"}, {"username", "demo"}, {"nickname", "Demo"}}));

    const HttpReply me = harness.request("GET", QStringLiteral("account/me"), {}, token);
    ASSERT_EQ(me.status, 200);
    const json status = me.json();
    EXPECT_EQ(status["user"]["username"], "demo");
    EXPECT_EQ(status["expiresAt"], 1'800'000'000 + 3600);
    EXPECT_EQ(status["serverTime"], 1'800'000'000);
    // The demo account has used nothing of its 60 minutes, so all 60 remain.
    EXPECT_EQ(status["quota"]["usedSeconds"], 0.0);
    EXPECT_EQ(status["quota"]["limitMinutes"], 60);
    EXPECT_EQ(status["quota"]["remainingMinutes"], 60);
    EXPECT_EQ(status["membership"]["plan"], "demo");
    EXPECT_EQ(status["membership"]["status"], "active");

    EXPECT_EQ(harness.request("POST", QStringLiteral("account/logout"), {}, token).status, 204);
    EXPECT_EQ(harness.request("GET", QStringLiteral("account/me"), {}, token).status, 401);
    EXPECT_EQ(harness.request("POST", QStringLiteral("account/logout"), {}, token).status, 401);
}

TEST(AccountApi, RefusesWrongCredentialsAndMalformedLogins)
{
    ServiceHarness harness;
    struct Case {
        const char* body;
        int status;
    };
    const Case cases[] = {
        {R"({"username":"demo","password":"wrong"})", 401},
        {R"({"username":"Demo","password":"secret"})", 401},
        {R"({"username":"nobody","password":"secret"})", 401},
        {R"({"username":"demo","password":""})", 401},
        {R"({"username":"demo"})", 400},
        {R"({"username":1,"password":"secret"})", 400},
        {R"(["demo","secret"])", 400},
        {"not json", 400},
        {"", 400},
    };
    for (const Case& c : cases) {
        const HttpReply reply = harness.request("POST", QStringLiteral("account/login"), c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_TRUE(reply.json().contains("code")) << c.body;
    }
}

TEST(AccountApi, TokensExpireAndUnknownTokensAreRefused)
{
    ServiceHarness harness;
    const QByteArray token = harness.login().toUtf8();
    EXPECT_EQ(harness.request("GET", QStringLiteral("account/me"), {}, token).status, 200);
    // A valid token with one extra character is unknown; no prefix of it is accepted.
    EXPECT_EQ(harness.request("GET", QStringLiteral("account/me"), {}, token + "x").status, 401);
    EXPECT_EQ(harness.request("GET", QStringLiteral("account/me"), {}, QByteArray("")).status, 401);
    // No Authorization header at all.
    EXPECT_EQ(harness.request("GET", QStringLiteral("account/me")).status, 401);
    // The scheme name is case-insensitive; other schemes are not bearer tokens.
    const QByteArray me = "GET /vexa/api/subtitle/account/me HTTP/1.1\r\n";
    EXPECT_TRUE(harness.raw(me + "authorization: bearer " + token + "\r\n\r\n").startsWith("HTTP/1.1 200 "));
    EXPECT_TRUE(harness.raw(me + "Authorization: Basic " + token + "\r\n\r\n").startsWith("HTTP/1.1 401 "));
    // The Bearer scheme with no token after it is refused like a wrong token.
    EXPECT_TRUE(harness.raw(me + "Authorization: Bearer\r\n\r\n").startsWith("HTTP/1.1 401 "));

    // 3599 seconds after login the session still holds. One more second reaches expiresAt exactly
    // (login time + 3600), and the token is then refused with SESSION_EXPIRED rather than a plain
    // unknown-token answer.
    harness.clock().advance(3599);
    EXPECT_EQ(harness.request("GET", QStringLiteral("account/me"), {}, token).status, 200);
    harness.clock().advance(1);
    const HttpReply expired = harness.request("GET", QStringLiteral("account/me"), {}, token);
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.json()["code"], "SESSION_EXPIRED");
}

TEST(AccountApi, WrongMethodsAndPathsAreRefused)
{
    ServiceHarness harness;
    const QByteArray token = harness.login().toUtf8();
    // Each account path takes exactly one method; any other method gets 405. An unknown name under
    // account gets 404, and a plain GET of "live" gets 426 Upgrade Required.
    EXPECT_EQ(harness.request("GET", QStringLiteral("account/login")).status, 405);
    EXPECT_EQ(harness.request("POST", QStringLiteral("account/me"), {}, token).status, 405);
    EXPECT_EQ(harness.request("GET", QStringLiteral("account/logout"), {}, token).status, 405);
    EXPECT_EQ(harness.request("GET", QStringLiteral("account/other"), {}, token).status, 404);
    EXPECT_EQ(harness.request("GET", QStringLiteral("live")).status, 426);
}

TEST(AccountApi, BrokenHttpGetsAnAnswerAndTheServiceGoesOn)
{
    ServiceHarness harness;
    struct Case {
        QByteArray request;
        QByteArray statusLine;
    };
    // HTTP/2.0 gets 505, and a header line without a colon gets 400. Bare LF line endings and a
    // negative length also get 400. A body over the limit gets 413 before any of it is read,
    // chunked transfer gets 501, and a 20,000-byte header line gets 431. A path outside the API
    // prefix gets 404.
    const Case cases[] = {
        {"GARBAGE\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /vexa/api/subtitle/account/me HTTP/2.0\r\n\r\n", "HTTP/1.1 505 "},
        {"GET /vexa/api/subtitle/account/me HTTP/1.1\r\nNo colon here\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /vexa/api/subtitle/account/me HTTP/1.1\nHost: x\n\n\r\n\r\n", "HTTP/1.1 400 "},
        {"POST /vexa/api/subtitle/account/login HTTP/1.1\r\nContent-Length: -3\r\n\r\n", "HTTP/1.1 400 "},
        {"POST /vexa/api/subtitle/account/login HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", "HTTP/1.1 413 "},
        {"POST /vexa/api/subtitle/account/login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 501 "},
        {"GET / HTTP/1.1\r\nX: " + QByteArray(20'000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
        {"GET /elsewhere HTTP/1.1\r\n\r\n", "HTTP/1.1 404 "},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(harness.raw(c.request).startsWith(c.statusLine)) << c.request.left(80).toStdString();
    }
    // The service still serves a normal login after all the broken requests.
    harness.login();
}

// Guesses sent all at once, before any of them has been checked, may not add up to more than the
// limit: a check still running counts against it. One password worker makes the checks take turns,
// so all the guesses are waiting together.
TEST(AccountApi, GuessesSentAtOnceStopAtTheLimit)
{
    struct Case {
        const char* name;
        int perUser;
        int perAddress;
        bool sameName;
    };
    // In the first case the per-user limit of 3 binds because every guess uses "demo". In the
    // second, ten different names all come from localhost, so the per-address limit of 3 binds.
    // Either way ten guesses should give 3 checked failures and 7 refusals.
    const Case cases[] = {
        {"one user name", 3, 100, true},
        {"many names from one address", 100, 3, false},
    };
    for (const Case& c : cases) {
        ServiceConfig config = ServiceHarness::defaultConfig();
        // With a single worker all ten checks queue up. Only counting checks that are still
        // waiting keeps the total at the limit.
        config.loginWorkers = 1;
        config.loginLimits.perUser = c.perUser;
        config.loginLimits.perAddress = c.perAddress;
        ServiceHarness harness(config);
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        std::vector<QByteArray> answers(10);
        for (std::size_t i = 0; i < answers.size(); ++i) {
            // The qulonglong cast picks an unambiguous QByteArray::number overload for size_t.
            const QByteArray name = c.sameName ? "demo" : "guess-" + QByteArray::number(qulonglong(i));
            const QByteArray body = R"({"username":")" + name + R"(","password":"wrong"})";
            auto& socket = sockets.emplace_back(std::make_unique<QTcpSocket>());
            QObject::connect(socket.get(), &QTcpSocket::readyRead,
                             [&answers, i, s = socket.get()] { answers[i] += s->readAll(); });
            socket->connectToHost(QHostAddress::LocalHost, harness.port());
            socket->write("POST " + harness.url(QStringLiteral("account/login")).path().toUtf8() +
                          " HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
        // The service closes each connection after answering. All sockets being unconnected means
        // all ten replies are complete.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::all_of(sockets.begin(), sockets.end(),
                                   [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
            },
            patienceMs))
            << c.name;
        std::map<QByteArray, int> statuses;
        for (const QByteArray& answer : answers) {
            // The first 12 bytes are "HTTP/1.1 " plus the three-digit status, which is enough to
            // group the replies.
            ++statuses[answer.left(12)];
            if (answer.startsWith("HTTP/1.1 429")) {
                EXPECT_TRUE(answer.contains("\r\nRetry-After: ")) << c.name;
            }
        }
        // Which guesses got through depends on arrival order, so only the counts are checked.
        EXPECT_EQ(statuses["HTTP/1.1 401"], 3) << c.name;
        EXPECT_EQ(statuses["HTTP/1.1 429"], 7) << c.name;
    }
}

// A client may keep sending behind its login while the password is checked. The service looks at
// one request per connection and takes in no more than a request may be long; the rest waits in
// the kernel's buffers instead of growing the service's memory.
TEST(AccountApi, BytesSentBehindALoginAreNotTakenIn)
{
    ServiceConfig config = ServiceHarness::defaultConfig();
    QTemporaryDir dir;
    // Two million rounds: the check takes long enough for the client to send all it has.
    config.usersFile = dir.filePath(QStringLiteral("users.json"));
    QFile file(config.usersFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"users": [{"id": "1", "username": "slow", "limitMinutes": 60,
        "password": "pbkdf2-sha256$2000000$+D/Fj2P+gJ2E8VZatb0WKw==$yErS7LGm169AjCGdbc5VfKRIw/O5OMWUBdtYkhKphvc="}]})");
    file.close();
    ServiceHarness harness(config);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, harness.port());
    ASSERT_TRUE(client.waitForConnected(patienceMs));
    const QByteArray body = R"({"username":"slow","password":"wrong"})";
    client.write("POST " + harness.url(QStringLiteral("account/login")).path().toUtf8() +
                 " HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n" + body);
    // 32 MiB sent behind the request, far more than one request may hold, so any unbounded reading
    // would show in the samples.
    client.write(QByteArray(32 * 1024 * 1024, 'x'));
    qint64 largest = 0;
    QTimer sampler;
    // Every millisecond, looks at each connection socket the service owns and records the most
    // bytes any of them held unread.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        for (const QTcpSocket* socket : harness.service().findChildren<QTcpSocket*>()) {
            largest = std::max(largest, socket->bytesAvailable());
        }
    });
    sampler.start(1);
    // The answer to the login closes the connection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, patienceMs));
    // The bound is one full header plus one full body: the most a single request may take in.
    EXPECT_LE(largest, HttpRequest::maximumHeaderBytes + HttpRequest::maximumBodyBytes);
}

TEST(AccountApi, UsersFileAccountsWithHashedPasswords)
{
    ServiceConfig config = ServiceHarness::defaultConfig();
    QTemporaryDir dir;
    // The hash below is of "hunter2"; the file never holds the password itself.
    const QByteArray users = QByteArray(R"({"users": [
      {"id": "u-7", "username": "ana", "password": ")") +
                             PasswordHash::create(QStringLiteral("hunter2"), PasswordHash::minimumIterations).toUtf8() +
                             R"(", "limitMinutes": 5, "usedSeconds": 90.5,
       "membership": {"plan": "pro", "status": "active", "expiresAt": 1900000000}}]})";
    config.usersFile = dir.filePath(QStringLiteral("users.json"));
    QFile file(config.usersFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(users);
    file.close();
    ServiceHarness harness(config);

    const HttpReply status =
        harness.request("GET", QStringLiteral("account/me"), {}, harness.login("ana", "hunter2").toUtf8());
    ASSERT_EQ(status.status, 200);
    const json body = status.json();
    // The file gives no nickname, and the reply leaves the key out instead of sending an empty
    // one.
    EXPECT_EQ(body["user"], (json{{"id", "u-7"}, {"username", "ana"}})) << "no nickname in the file, none sent";
    // 5 minutes is 300 seconds, and 300 − 90.5 = 209.5 seconds is about 3.49 minutes. The reply
    // gives 3, so remaining minutes round down.
    EXPECT_EQ(body["quota"], (json{{"usedSeconds", 90.5}, {"limitMinutes", 5}, {"remainingMinutes", 3}}));
    EXPECT_EQ(body["membership"], (json{{"plan", "pro"}, {"status", "active"}, {"expiresAt", 1900000000}}));
    EXPECT_EQ(
        harness.request("POST", QStringLiteral("account/login"), R"({"username":"demo","password":"secret"})").status,
        401)
        << "with a users file there is no demo account";
}

TEST(AccountApi, UsersFilesWithFaultsAreRefused)
{
    const std::string hash = PasswordHash::create(QStringLiteral("pw"), PasswordHash::minimumIterations).toStdString();
    const json user{{"id", "1"}, {"username", "a"}, {"password", hash}, {"limitMinutes", 5}};
    // Copies the valid user and replaces one key. A discarded json value means the key is removed
    // instead.
    const auto with = [&](const char* key, json value) {
        json changed = user;
        if (value.is_discarded()) {
            changed.erase(key);
        } else {
            changed[key] = std::move(value);
        }
        return json{{"users", {changed}}}.dump();
    };
    // A discarded value serves only as the "remove this key" marker for with().
    const json gone = json(json::value_t::discarded);
    // Each entry is a whole file that must be refused. The cases are broken JSON, a top level that
    // is not an object, an empty or non-array users list, the same user twice, missing or wrongly
    // typed ids, an empty name and unhashed or malformed passwords. The rest are limits and used
    // seconds that are missing, negative, fractional, of the wrong type or out of range, and
    // incomplete or non-object memberships.
    const std::string broken[] = {
        "{",
        "[]",
        R"({"users": []})",
        R"({"users": {}})",
        json{{"users", {user, user}}}.dump(),
        with("id", gone),
        with("id", 1),
        with("username", ""),
        with("password", "pw"),
        with("password", "pbkdf2-sha256$10$AAAAAAAAAAA=$AAAA"),
        with("limitMinutes", gone),
        with("limitMinutes", -1),
        with("limitMinutes", 2.5),
        // Quotas far beyond any real one used to reach the minutes left as an out-of-range double.
        with("limitMinutes", std::int64_t(9223372036854775807)),
        with("limitMinutes", std::uint64_t(18446744073709551615ULL)),
        with("limitMinutes", UserDirectory::maximumLimitMinutes + 1),
        with("usedSeconds", 1e300),
        with("usedSeconds", -1),
        with("usedSeconds", "0"),
        with("membership", json{{"plan", "pro"}}),
        with("membership", "pro"),
    };
    for (const std::string& text : broken) {
        EXPECT_THROW(UserDirectory::fromJson(QByteArray::fromStdString(text), QStringLiteral("users.json")),
                     ServiceError)
            << text;
    }
    // The unchanged user loads, so each failure above comes from its single change.
    EXPECT_NO_THROW(UserDirectory::fromJson(QByteArray::fromStdString(json{{"users", {user}}}.dump()),
                                            QStringLiteral("users.json")));

    // The largest quota accepted still reports its minutes exactly.
    const UserDirectory largest = UserDirectory::fromJson(
        QByteArray::fromStdString(with("limitMinutes", UserDirectory::maximumLimitMinutes)), QStringLiteral("users.json"));
    // With nothing used, the minutes left equal the limit itself, even at the largest limit
    // accepted.
    EXPECT_EQ(largest.users().front().remainingMinutes(), UserDirectory::maximumLimitMinutes);
}

} // namespace
} // namespace vexa::service::test
