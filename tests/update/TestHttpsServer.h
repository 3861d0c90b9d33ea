#pragma once

#include "TestCertificates.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

#include <chrono>
#include <functional>
#include <optional>

namespace vexa::test {

// An HTTPS server on 127.0.0.1 with a certificate from a test CA, answering each request with a
// scripted response: any status line and headers, the body sent in pieces as the peer takes them,
// optionally stalled part-way or dripped byte by byte. The connection closes after the body, so a body without a length
// ends there.
class TestHttpsServer : public QTcpServer {
    Q_OBJECT

public:
    struct Response {
        // Status line and headers, each line ending in CRLF, without the empty line.
        QByteArray head;
        QByteArray body;
        // Send only this many body bytes and keep the connection open.
        std::optional<qint64> stallAfter;
        // Send the body one byte at a time, one every this long: a host that is never idle long
        // enough for a pause bound and never done.
        std::optional<std::chrono::milliseconds> dripEvery;
    };

    static Response ok(const QByteArray& body, bool announceLength = true);
    static Response status(int code, const QByteArray& reason, const QByteArray& extraHeaders = {});

    explicit TestHttpsServer(const TestCertificates::Identity& authority, QObject* parent = nullptr);

    quint16 port() const { return serverPort(); }
    // Trust roots a client needs for this server.
    QList<QSslCertificate> caCertificates() const { return {authority_}; }

    std::function<Response(const QByteArray& path)> handler;
    // Raw request heads in the order they arrived.
    QList<QByteArray> requests;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslCertificate authority_;
    QSslCertificate certificate_;
    QSslKey key_;
};

} // namespace vexa::test
