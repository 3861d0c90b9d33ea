#include "ServiceHarness.h"

#include <QProcess>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vexa::service::test {
namespace {

// A login whose body never comes: the service holds the connection until its request time-out.
std::unique_ptr<QTcpSocket> halfSentRequest(ServiceEndpoint& service)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, service.port());
    socket->write("POST /vexa/api/subtitle/account/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 40\r\n\r\n");
    return socket;
}

bool settled(const std::vector<std::unique_ptr<QTcpSocket>>& sockets)
{
    return std::none_of(sockets.begin(), sockets.end(), [](const auto& socket) {
        return socket->state() == QAbstractSocket::HostLookupState ||
               socket->state() == QAbstractSocket::ConnectingState;
    });
}

const QByteArray statusRequest = "GET /vexa/api/subtitle/account/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// With 64 descriptors and more clients than that holding half-sent requests, the clients the
// service cannot take are told it is busy instead of being left in the kernel's backlog, and once
// the clients have gone it accepts again.
TEST(ServiceLimits, RunningOutOfDescriptorsAnswersBusyAndRecovers)
{
#ifdef VEXA_SANITIZED_SERVICE
    // The undefined-behaviour sanitizer opens a pipe to check an object's type the first time it
    // sees it, which a process without a free descriptor cannot do; it then reports every such
    // check as a fault and stops the service.
    GTEST_SKIP() << "not in the sanitizer build: its runtime needs free descriptors itself";
#endif
    ServiceProcess service;
    ASSERT_EQ(QProcess::execute(QStringLiteral("prlimit"),
                                {QStringLiteral("--pid"), QString::number(service.process().processId()),
                                 QStringLiteral("--nofile=64:64")}),
              0);
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 80; ++i) {
        held.push_back(halfSentRequest(service));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(held); }, patienceMs));

    const QByteArray answer = service.raw(statusRequest);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 503 ")) << answer.toStdString();
    EXPECT_TRUE(answer.contains(R"({"code":"BUSY"})")) << answer.toStdString();

    held.clear();
    EXPECT_FALSE(service.login().isEmpty());
}

// One client address holds at most its share of connections, live sessions included; the next
// one is answered 503 at once, and a connection that ends makes room again.
TEST(ServiceLimits, OnePeerHoldsAtMostItsShareOfConnections)
{
    ServiceConfig config = ServiceHarness::defaultConfig();
    config.connectionsPerPeer = 3;
    ServiceHarness harness(config);
    const QString token = harness.login();
    RawWebSocket live;
    ASSERT_TRUE(live.open(harness, token));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    held.push_back(halfSentRequest(harness));
    held.push_back(halfSentRequest(harness));
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(held); }, patienceMs));

    const QByteArray answer = harness.raw(statusRequest);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 503 ")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("Retry-After: 1")) << answer.toStdString();

    held.clear();
    // The service learns of the closes in its own time; until then the answer is still 503.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return harness.request("GET", QStringLiteral("account/me"), {}, token.toUtf8()).status == 200; },
        patienceMs));
}

} // namespace
} // namespace vexa::service::test
