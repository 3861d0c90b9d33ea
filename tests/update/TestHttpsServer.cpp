/*
 * Serves scripted HTTPS responses over loopback. The constructor issues a server certificate from
 * the given CA and starts listening. Each connection gets a QSslSocket whose readyRead handler
 * parses the first request head, records it and asks handler for a Response. The body is then
 * either paced out by sendMore as encrypted bytes are written, or dripped by a timer.
 */
#include "TestHttpsServer.h"

#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace vexa::test {
namespace {

// Largest single write while filling the send queue.
constexpr qint64 pieceSize = 65536;
// Bytes the server keeps queued for the peer; enough to keep a loopback link busy.
constexpr qint64 inFlight = 1 << 20;

} // namespace

TestHttpsServer::Response TestHttpsServer::ok(const QByteArray& body, bool announceLength)
{
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
    if (announceLength) {
        // Without Content-Length, closing the connection is the only end-of-body marker.
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return Response{head, body, std::nullopt, std::nullopt};
}

TestHttpsServer::Response TestHttpsServer::status(int code, const QByteArray& reason, const QByteArray& extraHeaders)
{
    // Each line in extraHeaders must end in CRLF, because incomingConnection appends only the
    // blank line.
    return Response{"HTTP/1.1 " + QByteArray::number(code) + " " + reason +
                        "\r\nConnection: close\r\nContent-Length: 0\r\n" + extraHeaders,
                    {},
                    std::nullopt,
                    std::nullopt};
}

TestHttpsServer::TestHttpsServer(const TestCertificates::Identity& authority, QObject* parent) : QTcpServer(parent)
{
    const TestCertificates::Identity identity = TestCertificates::tlsServer(authority);
    authority_ = QSslCertificate(authority.certificatePem);
    certificate_ = QSslCertificate(identity.certificatePem);
    key_ = QSslKey(identity.keyPem, QSsl::Ec);
    // Port 0 lets the system pick a free port, which port() reports.
    listen(QHostAddress::LocalHost, 0);
}

void TestHttpsServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        socket->deleteLater();
        return;
    }
    socket->setLocalCertificate(certificate_);
    socket->setPrivateKey(key_);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);

    struct State {
        QByteArray request;
        bool answered = false;
        QByteArray body;
        qint64 sent = 0;
        qint64 limit = 0;
        // The drip's timer sends the body; the flow below only closes once it is through.
        bool dripping = false;
    };
    // The state is shared so that the per-connection lambdas, which outlive this call, all see one
    // copy.
    auto state = std::make_shared<State>();
    auto sendMore = [socket, state] {
        // Keep only a little in flight, like a real server writing as the peer reads.
        while (!state->dripping && state->sent < state->limit &&
               socket->encryptedBytesToWrite() + socket->bytesToWrite() < inFlight) {
            // For example, a 200 KiB body goes out as 64 KiB, 64 KiB, 64 KiB, then 8 KiB, as long
            // as less than 1 MiB is queued.
            const qint64 n = std::min(pieceSize, state->limit - state->sent);
            socket->write(state->body.constData() + state->sent, n);
            state->sent += n;
        }
        // The connection closes only once the whole body, not just the limit, has left the socket,
        // so a stalled response stays open.
        if (state->answered && state->sent == state->body.size() && socket->bytesToWrite() == 0 &&
            socket->encryptedBytesToWrite() == 0) {
            socket->disconnectFromHost();
        }
    };
    connect(socket, &QSslSocket::encryptedBytesWritten, socket, sendMore);
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, state, sendMore] {
        state->request += socket->readAll();
        const qsizetype end = state->request.indexOf("\r\n\r\n");
        // Bytes are buffered until the blank line arrives; anything after the first head is
        // ignored.
        if (state->answered || end < 0) {
            return;
        }
        state->answered = true;
        const QByteArray head = state->request.left(end);
        requests.append(head);
        // The path is the request line's second field, e.g. "/a" from "GET /a HTTP/1.1". With no
        // handler, every request gets 404.
        const QByteArray path = head.split(' ').value(1);
        const Response response = handler ? handler(path) : status(404, "Not Found");
        socket->write(response.head + "\r\n");
        state->body = response.body;
        state->limit = response.stallAfter.value_or(response.body.size());
        if (response.dripEvery) {
            state->dripping = true;
            auto* drip = new QTimer(socket);
            connect(drip, &QTimer::timeout, socket, [socket, state, drip] {
                // One byte is sent per tick up to the limit, then the timer stops. Closing is left
                // to sendMore, which runs on each encryptedBytesWritten.
                if (state->sent < state->limit) {
                    socket->write(state->body.constData() + state->sent++, 1);
                } else {
                    drip->stop();
                }
            });
            drip->start(*response.dripEvery);
            return;
        }
        sendMore();
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}

} // namespace vexa::test
