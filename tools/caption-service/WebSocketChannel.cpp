#include "WebSocketChannel.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

namespace vexa::service {

namespace {

constexpr std::uint8_t textFrame = 0x1;
constexpr std::uint8_t closeFrame = 0x8;
constexpr std::uint8_t pongFrame = 0xA;

QByteArray closePayload(std::uint16_t code)
{
    QByteArray payload(2, Qt::Uninitialized);
    qToBigEndian(code, payload.data());
    return payload;
}

} // namespace

QByteArray WebSocketChannel::acceptKey(const QByteArray& clientKey)
{
    return QCryptographicHash::hash(clientKey + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
        .toBase64();
}

WebSocketChannel::WebSocketChannel(QTcpSocket* socket, qsizetype maximumMessageBytes, const QByteArray& pending,
                                   std::chrono::milliseconds closeWait, QObject* parent)
    : QObject(parent), socket_(socket), reader_(maximumMessageBytes), pending_(pending), closeWait_(closeWait),
      closeTimer_(new QTimer(this))
{
    socket_->setParent(this);
    closeTimer_->setSingleShot(true);
    // A peer that does not answer our close frame, or does not read our answer to its own, is not
    // waited for.
    connect(closeTimer_, &QTimer::timeout, socket_, &QTcpSocket::abort);
}

WebSocketChannel::~WebSocketChannel() = default;

void WebSocketChannel::start()
{
    connect(socket_, &QTcpSocket::readyRead, this, &WebSocketChannel::read);
    connect(socket_, &QTcpSocket::disconnected, this, &WebSocketChannel::finish);
    if (socket_->state() != QAbstractSocket::ConnectedState) {
        // Gone before it was taken over: end as if it had just disconnected.
        QTimer::singleShot(0, this, &WebSocketChannel::finish);
        return;
    }
    read();
}

void WebSocketChannel::finish()
{
    if (finished_) {
        return;
    }
    finished_ = true;
    closeTimer_->stop();
    socket_->disconnect(this);
    Q_EMIT closed();
    deleteLater();
}

void WebSocketChannel::read()
{
    const QByteArray bytes = std::exchange(pending_, QByteArray()) + socket_->readAll();
    for (const auto& event : reader_.feed(bytes)) {
        handle(event);
    }
}

void WebSocketChannel::handle(const WebSocketFrameReader::Event& event)
{
    using Reader = WebSocketFrameReader;
    if (const auto* text = std::get_if<Reader::Text>(&event)) {
        // After our close frame the peer's data is no longer read (RFC 6455 §5.5.1).
        if (!closeSent_) {
            Q_EMIT textReceived(text->utf8);
        }
    } else if (const auto* binary = std::get_if<Reader::Binary>(&event)) {
        if (!closeSent_) {
            Q_EMIT binaryReceived(binary->bytes);
        }
    } else if (const auto* ping = std::get_if<Reader::Ping>(&event)) {
        if (!closeSent_) {
            writeFrame(pongFrame, ping->payload);
        }
    } else if (const auto* peerClose = std::get_if<Reader::Close>(&event)) {
        peerCloseCode_ = peerClose->code;
        if (!closeSent_) {
            closeSent_ = true;
            writeFrame(closeFrame, peerClose->code ? closePayload(*peerClose->code) : QByteArray());
        }
        // Both close frames are out: the server ends the TCP connection (RFC 6455 §7.1.1), once
        // what it queued has been read.
        closeTimer_->start(closeWait_);
        socket_->disconnectFromHost();
    } else if (const auto* violation = std::get_if<Reader::Violation>(&event)) {
        close(violation->code);
        socket_->disconnectFromHost();
    }
}

void WebSocketChannel::sendText(const QByteArray& utf8)
{
    if (!closeSent_) {
        writeFrame(textFrame, utf8);
    }
}

void WebSocketChannel::close(std::uint16_t code)
{
    if (closeSent_) {
        return;
    }
    closeSent_ = true;
    writeFrame(closeFrame, closePayload(code));
    closeTimer_->start(closeWait_);
}

void WebSocketChannel::writeFrame(std::uint8_t opcode, const QByteArray& payload)
{
    if (finished_) {
        return;
    }
    QByteArray header;
    header += char(0x80 | opcode);
    const auto length = std::uint64_t(payload.size());
    if (length < 126) {
        header += char(length);
    } else if (length <= 0xFFFF) {
        header += char(126);
        char bytes[2];
        qToBigEndian(std::uint16_t(length), bytes);
        header.append(bytes, 2);
    } else {
        header += char(127);
        char bytes[8];
        qToBigEndian(length, bytes);
        header.append(bytes, 8);
    }
    socket_->write(header + payload);
    if (socket_->bytesToWrite() > maximumUnsentBytes) {
        // Not even a close frame would be read: drop the connection. The channel finishes at once
        // (the socket reports it disconnected), so nothing further is written.
        socket_->abort();
    }
}

} // namespace vexa::service
