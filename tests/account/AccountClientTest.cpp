/*
 * Tests the account client's HTTP exchanges against a loopback server that records each request
 * and answers from a queue or a handler. The tests check the shape of each request (method, path,
 * headers and body) and how answers are decoded. They also check how each kind of bad answer maps
 * to an error type, and the limits on size and time. The last group checks that the client refuses
 * to send credentials to a plain-HTTP remote host or in a header that would break. Each call is
 * run with runTask, and a failed exchange shows up as the exception it throws.
 */
#include "account/AccountClient.h"
#include "account/AccountError.h"
#include "account/AccountTransportError.h"

#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"

#include <QNetworkReply>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>

namespace vexa {
namespace {

using json = nlohmann::json;
using test::HttpResponse;
using test::runTask;

// The user has no nickname, which the login test expects to decode as nullopt.
const QByteArray sessionBody = R"({"token":"tok-1","expiresAt":1700000000,"user":{"id":"9","username":"ada"}})";
// Has no membership field, and the status test expects membership to be empty.
const QByteArray statusBody = R"({"user":{"id":"9","username":"ada","nickname":"Ada"},"expiresAt":1700000000,
    "serverTime":1690000000,"quota":{"usedSeconds":90,"limitMinutes":600,"remainingMinutes":598}})";

// Headers the HTTP stack adds on its own; anything else must be one of ours and listed by the test.
const QList<QByteArray> stackHeaders{"host",       "connection",    "accept-encoding", "accept-language",
                                     "user-agent", "content-length"};

// server is declared before client, so it exists before client is built from its origin.
class AccountClientTest : public ::testing::Test {
protected:
    test::LoopbackHttpServer server;
    AccountClient client{server.origin()};

    const test::HttpRequest& onlyRequest()
    {
        // Checks that exactly one request arrived, then returns the latest one.
        EXPECT_EQ(server.requests().size(), 1u);
        return server.requests().back();
    }

    // Our own headers exactly; of the stack's, no Accept and no user agent other than its default.
    static void expectHeaders(const test::HttpRequest& request, const QList<std::pair<QByteArray, QByteArray>>& ours)
    {
        for (const auto& [name, value] : ours) {
            // value_or turns a missing header into a readable mismatch instead of an empty one.
            EXPECT_EQ(request.header(name).value_or("<absent>"), value) << name.constData();
        }
        for (const QByteArray& name : request.headerNames()) {
            // Names from headerNames are compared with our names lowercased, so "Content-Type"
            // matches "content-type".
            const bool listed = std::any_of(ours.begin(), ours.end(),
                                            [&](const auto& header) { return header.first.toLower() == name; });
            EXPECT_TRUE(listed || stackHeaders.contains(name)) << "unexpected header " << name.constData();
        }
        EXPECT_FALSE(request.header("Accept"));
        // A missing User-Agent passes. One that is present must be the stack's default.
        EXPECT_EQ(request.header("User-Agent").value_or("Mozilla/5.0"), "Mozilla/5.0");
    }
};

TEST_F(AccountClientTest, LoginPostsTheCredentialsAsJsonAndDecodesTheSession)
{
    server.enqueue(HttpResponse::json(200, sessionBody));
    // The spaces, the quote and the ü have to reach the server untouched: nothing is trimmed.
    const AccountSession session = runTask(client.login(QStringLiteral(" Ada "), QStringLiteral("p\"w ü")));

    EXPECT_EQ(session, (AccountSession{"tok-1", 1700000000, AccountUser{"9", "ada", std::nullopt}}));
    const test::HttpRequest& request = onlyRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/vexa/api/subtitle/account/login");
    expectHeaders(request, {{"Content-Type", "application/json"}});
    // Compact, and the fields exactly as typed.
    EXPECT_EQ(json::parse(request.body.toStdString()), (json{{"username", " Ada "}, {"password", "p\"w ü"}}));
    // The exact bytes: keys in alphabetical order, no spaces, the quote escaped and ü sent as raw
    // UTF-8.
    EXPECT_EQ(request.body, QByteArray(R"({"password":"p\"w ü","username":" Ada "})"));
}

TEST_F(AccountClientTest, StatusGetsWithTheBearerTokenVerbatim)
{
    server.enqueue(HttpResponse::json(200, statusBody));
    // The spaces in the token must pass into the Authorization header unchanged.
    const AccountStatus status = runTask(client.status(QStringLiteral("a token with spaces")));

    EXPECT_EQ(status.quota.limitMinutes, 600);
    EXPECT_DOUBLE_EQ(status.quota.usedSeconds, 90.0);
    EXPECT_FALSE(status.membership);
    const test::HttpRequest& request = onlyRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/vexa/api/subtitle/account/me");
    EXPECT_TRUE(request.body.isEmpty());
    expectHeaders(request, {{"Authorization", "Bearer a token with spaces"}});
}

TEST_F(AccountClientTest, LogoutPostsWithTheTokenAndNoBody)
{
    // A 204 with no body is a complete answer for logout.
    server.enqueue(HttpResponse::status(204));
    runTask(client.logout(QStringLiteral("tok-1")));

    const test::HttpRequest& request = onlyRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/vexa/api/subtitle/account/logout");
    EXPECT_TRUE(request.body.isEmpty());
    expectHeaders(request, {{"Authorization", "Bearer tok-1"}});
}

TEST_F(AccountClientTest, BaseKeepsAPathPrefixAndToleratesATrailingSlash)
{
    // The API path goes after the prefix, with the trailing slash causing no double slash, as the
    // base URL below shows.
    AccountClient prefixed(QUrl(server.origin().toString() + QStringLiteral("/gateway/")));
    server.enqueue(HttpResponse::status(200));
    runTask(prefixed.logout(QStringLiteral("t")));
    EXPECT_EQ(onlyRequest().target, "/gateway/vexa/api/subtitle/account/logout");
    EXPECT_EQ(prefixed.baseUrl().path(), QStringLiteral("/gateway/vexa/api/subtitle/"));
}

// Which outcome each call should have. expectOutcome maps exceptions onto these values.
enum class Expect { unauthorized, unavailable, decoding, transport, success };

struct ResponseCase {
    const char* name;
    std::function<HttpResponse()> response;
    Expect login;
    Expect status;
    Expect logout;
};

// No exception means success. An AccountError counts as unauthorized only for that kind, and as
// unavailable otherwise. Any other exception escapes and fails the test.
void expectOutcome(Expect expected, const std::function<void()>& call)
{
    try {
        call();
        EXPECT_EQ(expected, Expect::success);
    } catch (const AccountError& error) {
        EXPECT_EQ(expected,
                  error.kind() == AccountError::Kind::unauthorized ? Expect::unauthorized : Expect::unavailable)
            << error.what();
    } catch (const nlohmann::json::exception& error) {
        EXPECT_EQ(expected, Expect::decoding) << error.what();
    } catch (const AccountTransportError& error) {
        EXPECT_EQ(expected, Expect::transport) << error.what();
    }
}

// One table for the shared response handling of login and status and the separate rules of logout.
TEST_F(AccountClientTest, EachAnswerMapsToItsOutcome)
{
    // Each row gives a name, the answer and the expected outcome for login, status and logout.
    // Logout turns 401 and 403 into unavailable and succeeds without decoding a body.
    const std::vector<ResponseCase> cases{
        {"401", [] { return HttpResponse::json(401, R"({"error":"bad"})"); }, Expect::unauthorized,
         Expect::unauthorized, Expect::unavailable},
        {"403", [] { return HttpResponse::json(403, R"({"error":"forbidden"})"); }, Expect::unauthorized,
         Expect::unauthorized, Expect::unavailable},
        {"500 with a JSON body that would decode", [] { return HttpResponse::json(500, sessionBody + statusBody); },
         Expect::unavailable, Expect::unavailable, Expect::unavailable},
        {"302 redirect is not followed",
         [] {
             // The redirect must come back as unavailable and must not be followed to its
             // Location.
             return HttpResponse::status(302, {}, {{"Location", "http://127.0.0.1:1/elsewhere"}});
         },
         Expect::unavailable, Expect::unavailable, Expect::unavailable},
        {"204 without a body", [] { return HttpResponse::status(204); }, Expect::decoding, Expect::decoding,
         Expect::success},
        {"200 that is not JSON", [] { return HttpResponse::status(200, "<html>hello</html>"); }, Expect::decoding,
         Expect::decoding, Expect::success},
        {"200 with a mistyped id",
         [] {
             // The id is a number where the decoder expects a string.
             return HttpResponse::json(
                 200, R"({"token":"t","expiresAt":1,"user":{"id":5,"username":"a"},"quota":{},"serverTime":1})");
         },
         Expect::decoding, Expect::decoding, Expect::success},
        {"connection closed without an answer", [] { return HttpResponse::close(); }, Expect::transport,
         Expect::transport, Expect::transport},
        // The HTTP stack itself refuses an answer that is not HTTP, as a closed connection.
        {"not an HTTP answer", [] { return HttpResponse::raw("SSH-2.0-OpenSSH_9.2\r\n\r\n"); }, Expect::transport,
         Expect::transport, Expect::transport},
        {"answer cut off inside the body",
         [] { return HttpResponse::raw("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + sessionBody); },
         Expect::transport, Expect::transport, Expect::transport},
    };
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every request of the case gets the same answer: the HTTP stack may retry a request whose
        // connection closed before any answer arrived.
        server.setHandler([&](const test::HttpRequest&) { return c.response(); });
        // The count is taken before the case, because retries make the number of requests at least
        // three, not exactly three.
        const size_t before = server.requests().size();
        expectOutcome(c.login, [&] { runTask(client.login(QStringLiteral("a"), QStringLiteral("b"))); });
        expectOutcome(c.status, [&] { runTask(client.status(QStringLiteral("t"))); });
        expectOutcome(c.logout, [&] { runTask(client.logout(QStringLiteral("t"))); });
        EXPECT_GE(server.requests().size(), before + 3);
    }
}

TEST_F(AccountClientTest, AnOversizedAnswerIsRefusedWhileItArrives)
{
    const qint64 limit = AccountClient::maximumResponseBytes;
    // Announced too large, and too large without announcing it (the body runs until the close).
    server.setHandler([&](const test::HttpRequest&) { return HttpResponse::status(200, QByteArray(limit + 1, ' ')); });
    EXPECT_THROW(runTask(client.status(QStringLiteral("t"))), AccountError);
    server.setHandler([&](const test::HttpRequest&) {
        // With no Content-Length, the body ends only at the close, so the size can only be judged
        // as the bytes arrive.
        return HttpResponse::raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(limit + 1, ' '));
    });
    EXPECT_THROW(runTask(client.login(QStringLiteral("a"), QStringLiteral("b"))), AccountError);
    EXPECT_THROW(runTask(client.logout(QStringLiteral("t"))), AccountError);

    // Exactly at the limit is still an answer (here one that is not a record).
    server.setHandler([&](const test::HttpRequest&) { return HttpResponse::status(200, QByteArray(limit, ' ')); });
    // At exactly the limit the size is accepted. Status then fails to decode spaces as JSON, while
    // logout reads no body.
    EXPECT_THROW(runTask(client.status(QStringLiteral("t"))), nlohmann::json::exception);
    EXPECT_NO_THROW(runTask(client.logout(QStringLiteral("t"))));
}

TEST_F(AccountClientTest, AServerThatNeverAnswersFailsAfterTheTimeLimit)
{
    // A 300 ms time limit. Exactly two requests are expected afterwards, so a timed-out request is
    // not retried.
    AccountClient impatient(server.origin(), std::chrono::milliseconds(300));
    server.enqueue(HttpResponse::silence());
    EXPECT_THROW(runTask(impatient.status(QStringLiteral("t"))), AccountTransportError);
    server.enqueue(HttpResponse::silence());
    EXPECT_THROW(runTask(impatient.logout(QStringLiteral("t"))), AccountTransportError);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(AccountClientTest, NoServiceListeningIsATransportError)
{
    // Take a port that was just free; nothing listens there any more.
    quint16 port = 0;
    {
        // The server frees its port when it is destroyed at the end of this block.
        test::LoopbackHttpServer gone;
        port = gone.port();
    }
    AccountClient nowhere(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    try {
        runTask(nowhere.login(QStringLiteral("a"), QStringLiteral("b")));
        ADD_FAILURE() << "login succeeded without a server";
    } catch (const AccountTransportError& error) {
        // The error code tells a refused connection apart from the other transport failures.
        EXPECT_EQ(error.code(), QNetworkReply::ConnectionRefusedError);
    }
}

// Credentials travel in clear only to this machine; elsewhere https is required and nothing is sent.
TEST(AccountClientSafety, CredentialsNeedHttpsUnlessTheHostIsLoopback)
{
    struct Case {
        const char* url;
        bool allowed;
    };
    for (const Case& c :
         {Case{"https://accounts.example.com", true}, Case{"http://127.0.0.1:8787", true},
          Case{"http://127.1.2.3", true}, Case{"http://[::1]:80", true}, Case{"http://localhost", true},
          Case{"http://accounts.example.com", false}, Case{"http://10.0.0.1:8787", false},
          Case{"http://127.0.0.1.example.com", false}, Case{"ftp://127.0.0.1", false},
          Case{"wss://live.example.com", true}, Case{"ws://live.example.com", false}, Case{"not a url", false}}) {
        EXPECT_EQ(AccountClient::mayCarryCredentials(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
    }
}

TEST(AccountClientSafety, RefusesBeforeSendingToAPlainHttpRemoteHost)
{
    // An address that would fail to connect anyway: the refusal must come first, as AccountError.
    AccountClient remote(QUrl(QStringLiteral("http://192.0.2.1:9")));
    // Construction keeps the remote base URL. The refusal comes only when a call is made.
    EXPECT_EQ(remote.baseUrl(), QUrl(QStringLiteral("http://192.0.2.1:9/vexa/api/subtitle/")));
    EXPECT_THROW(runTask(remote.login(QStringLiteral("a"), QStringLiteral("b"))), AccountError);
    EXPECT_THROW(runTask(remote.status(QStringLiteral("t"))), AccountError);
    EXPECT_THROW(runTask(remote.logout(QStringLiteral("t"))), AccountError);
}

TEST_F(AccountClientTest, ATokenThatWouldBreakTheHeaderIsNotSent)
{
    // A CR LF in the token would add a header of its own. Both calls are refused before any
    // request, which the empty request list confirms.
    EXPECT_THROW(runTask(client.status(QStringLiteral("t\r\nX-Injected: 1"))), AccountError);
    EXPECT_THROW(runTask(client.logout(QStringLiteral("t\n"))), AccountError);
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
} // namespace vexa
