#pragma once

#include "support/AsyncCondition.h"
#include "session/WebSocketFrameReader.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocket>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace vexa {

// The live session's WebSocket as a sequence of awaitable operations: open, send a text or binary
// message and wait until its bytes are written, receive one message. The first failure closes the
// connection for good; every pending and later operation then throws TransportError. The only close
// code this side ever uses is 1001 (going away), also in answer to the peer's close frame.
//
// Created through create(): the owners share it, and when the last lets go it closes and lingers only
// until the closing handshake is done, so the close frame still reaches the peer.
class LiveSocket : public QObject {
    Q_OBJECT

public:
    struct Message {
        enum class Kind { text, binary };
        Kind kind = Kind::text;
        // UTF-8 for text messages.
        QByteArray payload;
    };

    // The connection could not be opened or is gone.
    class TransportError : public std::exception {
    public:
        explicit TransportError(const QString& description) : description_(description.toStdString()) {}
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        std::string description_;
    };

    // An incoming message above this closes the connection as soon as its frame header shows it, which
    // bounds the memory a misbehaving peer can make us hold. The protocol's own, smaller limit is
    // checked on what arrives.
    static constexpr qint64 maximumIncomingBytes = 16 * 1024 * 1024;

    // The kernel's send buffer of the connection (Linux doubles it for its own bookkeeping): about
    // a second of audio. Left at the system's size, loopback and fast links absorb megabytes, and a
    // peer that stops reading would go unnoticed for minutes; bounded, the frame queue in front of
    // the socket stays the one place where a stall shows.
    static constexpr int sendBufferBytes = 16 * 1024;

    static std::shared_ptr<LiveSocket> create();
    ~LiveSocket() override;

    // Opens the connection; throws TransportError when it fails or `timeout` passes first.
    QCoro::Task<void> open(QNetworkRequest request, std::chrono::milliseconds timeout);
    // Each completes when the socket has written the message's bytes to the network.
    QCoro::Task<void> sendText(QByteArray utf8);
    QCoro::Task<void> sendBinary(QByteArray bytes);
    // The next message; none when `timeout` passes first.
    QCoro::Task<std::optional<Message>> receive(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Closes with 1001 and no reason; idempotent.
    void close();
    bool isClosed() const { return closed_; }

private:
    LiveSocket();
    void fail(const QString& description);
    // Closes with 1001 on the peer's account: its close frame, or frames this side refuses.
    void closeAfter(const QString& description);
    void readFrames();
    void finishWhenClosed();
    QCoro::Task<void> flush();

    QWebSocket socket_;
    // The layer's TCP socket once connected; the frames on it are read here.
    QPointer<QAbstractSocket> tcp_;
    WebSocketFrameReader reader_;
    AsyncCondition changed_;
    std::deque<Message> incoming_;
    bool connected_ = false;
    bool closed_ = false;
    QString failure_;
};

} // namespace vexa
