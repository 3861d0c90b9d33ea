/*
 * Tests LiveSocket against a LoopbackCaptionPeer running on loopback. Each test scripts what the
 * peer does when the connection opens or when a start message arrives, opens a socket with a
 * request from requestFor, and drives sends and receives through runTask. It then checks what the
 * peer recorded: path, authorization, texts, binaries, pongs and close code. The cases cover plain
 * exchange, frames sharing packets with the handshake answer, receive timeouts, a dropped
 * connection, endings from the service's side, a refused upgrade, and sends held back when the
 * peer stops reading.
 */
#include "session/LiveSocket.h"
#include "session/LiveProtocol.h"
#include "support/LoopbackCaptionPeer.h"
#include "support/RunTask.h"

#include <QTest>

#include <gtest/gtest.h>

namespace vexa {
namespace {

using namespace std::chrono_literals;
using test::LoopbackCaptionPeer;
using test::runTask;

// The endpoint result is dereferenced unchecked, so it must yield a value for the peer's base URL;
// the default token is the one the first test expects back as a bearer header.
QNetworkRequest requestFor(const LoopbackCaptionPeer& peer, const QString& token = QStringLiteral("secret-token"))
{
    return LiveProtocol::handshakeRequest(*LiveProtocol::endpoint(peer.baseUrl()), token);
}

TEST(LiveSocket, ExchangesTextAndBinaryMessagesAndClosesWithGoingAway)
{
    LoopbackCaptionPeer peer;
    // This runs once the peer has the start message; it queues a text frame and then a binary
    // frame, and receive must return them in that order with those kinds.
    peer.script.onStart = [](auto& connection, const nlohmann::json&) {
        connection.sendText(R"({"type":"ready"})");
        connection.sendBinary(R"({"type":"transcript","text":"hi"})");
    };
    auto socket = LiveSocket::create();
    runTask(socket->open(requestFor(peer), 5s));
    // This start message is the first of the two texts the peer records, so the stop message ends
    // up at index 1.
    runTask(socket->sendText(LiveProtocol::startMessage({"en"}, TranslationMode::realtime)));

    const auto ready = runTask(socket->receive());
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(ready->kind, LiveSocket::Message::Kind::text);
    EXPECT_EQ(ready->payload, QByteArray(R"({"type":"ready"})"));
    const auto transcript = runTask(socket->receive());
    ASSERT_TRUE(transcript.has_value());
    EXPECT_EQ(transcript->kind, LiveSocket::Message::Kind::binary);
    EXPECT_EQ(LiveProtocol::parse(transcript->payload)->at("text"), "hi");

    runTask(socket->sendBinary(QByteArray(3200, '\x01')));
    runTask(socket->sendText(LiveProtocol::stopMessage));
    socket->close();
    // Once close has been called, a send throws TransportError instead of completing.
    EXPECT_THROW(runTask(socket->sendText("late")), LiveSocket::TransportError);

    auto* connection = peer.lastConnection();
    ASSERT_NE(connection, nullptr);
    // close is not awaited, so the test polls the peer for up to 5000 ms until it has recorded a
    // close code.
    ASSERT_TRUE(QTest::qWaitFor([&] { return connection->closeCode.has_value(); }, 5000));
    EXPECT_EQ(connection->path, QByteArray("/vexa/api/subtitle/live"));
    EXPECT_EQ(connection->authorization, QByteArray("Bearer secret-token"));
    ASSERT_EQ(connection->texts.size(), 2);
    EXPECT_EQ(connection->texts[1], QByteArray(R"({"type":"stop"})"));
    ASSERT_EQ(connection->binaries.size(), 1);
    EXPECT_EQ(connection->binaries[0], QByteArray(3200, '\x01'));
    EXPECT_EQ(*connection->closeCode, 1001);
    EXPECT_FALSE(connection->closeHadReason);
}

// Frames that travel in the same packets as the handshake's answer are read by the socket too, not by
// the WebSocket layer that read the answer.
TEST(LiveSocket, MessagesRightBehindTheHandshakeArrive)
{
    LoopbackCaptionPeer peer;
    // onOpen sends as soon as the upgrade is answered, before any start message, so these frames
    // can share packets with the handshake answer.
    peer.script.onOpen = [](auto& connection) {
        connection.sendText(R"({"type":"first"})");
        connection.sendBinary(R"({"type":"second"})");
    };
    peer.script.onStart = nullptr;
    auto socket = LiveSocket::create();
    runTask(socket->open(requestFor(peer), 5s));
    const auto first = runTask(socket->receive(5s));
    const auto second = runTask(socket->receive(5s));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->payload, QByteArray(R"({"type":"first"})"));
    EXPECT_EQ(second->kind, LiveSocket::Message::Kind::binary);
    EXPECT_EQ(second->payload, QByteArray(R"({"type":"second"})"));
    // Only two frames were queued, so a third receive with a 100 ms limit yields an empty
    // optional.
    EXPECT_FALSE(runTask(socket->receive(100ms)).has_value());
}

TEST(LiveSocket, ReceiveGivesNothingWhenTheTimeLimitPassesFirst)
{
    LoopbackCaptionPeer peer;
    peer.script.onStart = nullptr;
    auto socket = LiveSocket::create();
    runTask(socket->open(requestFor(peer), 5s));
    EXPECT_FALSE(runTask(socket->receive(100ms)).has_value());
    // A timed-out receive leaves the socket open, unlike a transport failure.
    EXPECT_FALSE(socket->isClosed());
}

TEST(LiveSocket, MessagesBeforeADroppedConnectionAreDeliveredThenEveryOperationFails)
{
    LoopbackCaptionPeer peer;
    peer.script.onStart = [](auto& connection, const nlohmann::json&) {
        connection.sendText(R"({"type":"error","code":"SESSION_EXPIRED"})");
        // Flushing before the drop makes the error text leave the peer first, so the socket
        // delivers it and only then reports the lost connection.
        connection.socket()->flush();
        connection.drop();
    };
    auto socket = LiveSocket::create();
    runTask(socket->open(requestFor(peer), 5s));
    runTask(socket->sendText(LiveProtocol::startMessage({"en"}, TranslationMode::realtime)));
    const auto error = runTask(socket->receive());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(LiveProtocol::parse(error->payload)->at("code"), "SESSION_EXPIRED");
    // After the drop, both receive and send throw.
    EXPECT_THROW(runTask(socket->receive()), LiveSocket::TransportError);
    EXPECT_THROW(runTask(socket->sendBinary(QByteArray(3200, 0))), LiveSocket::TransportError);
}

// The frames the service sends are read by the socket itself: pings are answered, and whatever ends
// the connection from the service's side is answered with 1001 and no reason.
TEST(LiveSocket, AnswersPingsAndClosesWithGoingAwayWhateverTheServiceDoes)
{
    const struct {
        const char* name;
        std::function<void(LoopbackCaptionPeer::Connection&)> end;
    } cases[] = {
        {"close 1000", [](auto& c) { c.sendClose(1000); }},
        {"close 1011", [](auto& c) { c.sendClose(1011); }},
        {"masked frame", [](auto& c) { c.sendRaw(QByteArray("\x81\x81\x01\x02\x03\x04x", 7)); }},
        {"message beyond the cap",
         [](auto& c) {
             // The header alone: the application must not wait for 17 MiB that never come.
             c.sendRaw(QByteArray("\x82\x7F\x00\x00\x00\x00\x01\x10\x00\x00", 10));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackCaptionPeer peer;
        // The ping goes out before the ready message and the ending, so exactly one pong is
        // expected. The case is captured by reference and lives for the whole iteration.
        peer.script.onStart = [&](LoopbackCaptionPeer::Connection& connection, const nlohmann::json&) {
            connection.sendPing("are you there");
            connection.sendText(R"({"type":"ready"})");
            c.end(connection);
        };
        auto socket = LiveSocket::create();
        runTask(socket->open(requestFor(peer), 5s));
        runTask(socket->sendText(LiveProtocol::startMessage({"en"}, TranslationMode::realtime)));
        const auto ready = runTask(socket->receive());
        ASSERT_TRUE(ready.has_value());
        EXPECT_EQ(ready->payload, QByteArray(R"({"type":"ready"})"));
        // Whichever ending the case chose, the next receive throws and the socket then reports
        // itself closed.
        EXPECT_THROW(runTask(socket->receive()), LiveSocket::TransportError);
        EXPECT_TRUE(socket->isClosed());

        auto* connection = peer.lastConnection();
        ASSERT_TRUE(QTest::qWaitFor([&] { return connection->closeCode.has_value(); }, 5000));
        EXPECT_EQ(*connection->closeCode, 1001);
        EXPECT_FALSE(connection->closeHadReason);
        EXPECT_EQ(connection->pongs, QList<QByteArray>{"are you there"});
    }
}

TEST(LiveSocket, OpeningFailsWhenTheServiceRefusesTheUpgrade)
{
    LoopbackCaptionPeer peer;
    // The peer answers the handshake with status 401 instead of upgrading; open throws and leaves
    // the socket closed.
    peer.script.refuseUpgradeWith = 401;
    auto socket = LiveSocket::create();
    EXPECT_THROW(runTask(socket->open(requestFor(peer), 5s)), LiveSocket::TransportError);
    EXPECT_TRUE(socket->isClosed());
}

// A send completes only when its bytes have left the application, so a peer that stops reading
// holds the sender back once the kernel's buffers are full.
TEST(LiveSocket, SendsStallWhileThePeerDoesNotRead)
{
    LoopbackCaptionPeer peer(LoopbackCaptionPeer::Options{.smallReceiveBuffer = true});
    peer.script.onStart = [](auto& connection, const nlohmann::json&) { connection.stopReading(); };
    auto socket = LiveSocket::create();
    runTask(socket->open(requestFor(peer), 5s));
    runTask(socket->sendText(LiveProtocol::startMessage({"en"}, TranslationMode::realtime)));

    int sent = 0;
    constexpr int attempted = 2000; // 6.4 MB, far beyond what the kernel buffers on loopback
    // The coroutine starts at once and is never awaited. It swallows TransportError so that the
    // close at the end can stop a pending send without an unhandled exception, and `sent` counts
    // only completed sends.
    auto sender = [](std::shared_ptr<LiveSocket> target, int* count) -> QCoro::Task<> {
        try {
            for (int i = 0; i < attempted; ++i) {
                co_await target->sendBinary(QByteArray(3200, '\x02'));
                ++*count;
            }
        } catch (const LiveSocket::TransportError&) {
        }
    }(socket, &sent);
    // Let the sender run until its count stops moving.
    int previous = -1;
    // previous starts at -1, so at least one 300 ms wait happens; the loop ends when a whole wait
    // passes with no send completing.
    while (previous != sent) {
        previous = sent;
        QTest::qWait(300);
    }
    // A count below 2000 means some send stayed pending because the peer stopped reading.
    EXPECT_LT(sent, attempted);
    socket->close();
    // The short wait lets the event loop run, so the stalled send can end after close.
    QTest::qWait(50);
}

} // namespace
} // namespace vexa
