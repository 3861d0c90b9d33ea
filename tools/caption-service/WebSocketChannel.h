#pragma once

#include "LiveChannel.h"
#include "WebSocketFrameReader.h"

#include <QObject>

#include <chrono>
#include <optional>

class QTcpSocket;
class QTimer;

namespace vexa::service {

// The server side of one WebSocket connection after its opening handshake has been answered: reads
// frames with WebSocketFrameReader, answers pings, runs the closing handshake, and writes unmasked
// frames. A protocol violation by the client closes the connection with the reader's code (1002 for
// an unmasked frame, 1009 for an oversized message) before the message reaches anyone. A client that
// stops reading is dropped once its backlog outgrows maximumUnsentBytes, rather than being
// buffered for without end.
class WebSocketChannel : public QObject, public LiveChannel {
    Q_OBJECT

public:
    // How long a close waits for the peer's close frame, and a peer that closed first for our
    // answer to be read, before the TCP connection is dropped.
    static constexpr std::chrono::milliseconds defaultCloseWait{5'000};
    // Bytes waiting to be sent beyond what the kernel holds. A client that reads keeps this near
    // zero (a live session sends a few kilobytes a second); one that does not while it sends pings
    // or audio would otherwise grow it as fast as it sends.
    static constexpr qint64 maximumUnsentBytes = 1024 * 1024;

    // The value of "Sec-WebSocket-Accept" for a client's "Sec-WebSocket-Key".
    static QByteArray acceptKey(const QByteArray& clientKey);

    // Takes over `socket` (whose handshake has been answered); `pending` are bytes that arrived
    // behind the handshake.
    WebSocketChannel(QTcpSocket* socket, qsizetype maximumMessageBytes, const QByteArray& pending,
                     std::chrono::milliseconds closeWait = defaultCloseWait, QObject* parent = nullptr);
    ~WebSocketChannel() override;

    void sendText(const QByteArray& utf8) override;
    void close(std::uint16_t code) override;
    // Starts reading; call once the receivers are connected.
    void start();

    // The close code the peer sent, if it closed first.
    std::optional<std::uint16_t> peerCloseCode() const { return peerCloseCode_; }

Q_SIGNALS:
    void textReceived(const QByteArray& utf8);
    void binaryReceived(const QByteArray& bytes);
    // The TCP connection is gone; the channel deletes itself after this.
    void closed();

private:
    void read();
    void finish();
    void handle(const WebSocketFrameReader::Event& event);
    void writeFrame(std::uint8_t opcode, const QByteArray& payload);

    QTcpSocket* socket_;
    WebSocketFrameReader reader_;
    QByteArray pending_;
    std::chrono::milliseconds closeWait_;
    QTimer* closeTimer_;
    bool closeSent_ = false;
    bool finished_ = false;
    std::optional<std::uint16_t> peerCloseCode_;
};

} // namespace vexa::service
