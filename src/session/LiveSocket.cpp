#include "session/LiveSocket.h"

#include <QTimer>

namespace vexa {
namespace {

// How long a released socket may wait for the peer's half of the closing handshake.
constexpr std::chrono::seconds closingGrace{5};

} // namespace

std::shared_ptr<LiveSocket> LiveSocket::create()
{
    return std::shared_ptr<LiveSocket>(new LiveSocket(), [](LiveSocket* socket) {
        socket->close();
        socket->finishWhenClosed();
    });
}

LiveSocket::LiveSocket()
{
    socket_.setMaxAllowedIncomingMessageSize(maximumIncomingBytes);
    socket_.setMaxAllowedIncomingFrameSize(maximumIncomingBytes);
    connect(&socket_, &QWebSocket::connected, this, [this] {
        // QWebSocket keeps its TCP socket as a child and offers no option for the buffer itself.
        if (auto* tcp = socket_.findChild<QAbstractSocket*>()) {
            tcp->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, sendBufferBytes);
        }
        connected_ = true;
        changed_.notifyAll();
    });
    connect(&socket_, &QWebSocket::disconnected, this, [this] { fail(QStringLiteral("the connection was closed")); });
    connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this] { fail(socket_.errorString()); });
    connect(&socket_, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        incoming_.push_back(Message{Message::Kind::text, text.toUtf8()});
        changed_.notifyAll();
    });
    connect(&socket_, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& bytes) {
        incoming_.push_back(Message{Message::Kind::binary, bytes});
        changed_.notifyAll();
    });
    connect(&socket_, &QWebSocket::bytesWritten, this, [this] { changed_.notifyAll(); });
}

LiveSocket::~LiveSocket() = default;

void LiveSocket::fail(const QString& description)
{
    if (failure_.isEmpty()) {
        failure_ = description;
    }
    if (!closed_) {
        closed_ = true;
        socket_.abort();
    }
    changed_.notifyAll();
}

void LiveSocket::close()
{
    if (closed_) {
        return;
    }
    closed_ = true;
    if (failure_.isEmpty()) {
        failure_ = QStringLiteral("the connection was closed by the application");
    }
    if (socket_.state() != QAbstractSocket::UnconnectedState) {
        socket_.close(QWebSocketProtocol::CloseCodeGoingAway);
    }
    changed_.notifyAll();
}

void LiveSocket::finishWhenClosed()
{
    if (socket_.state() == QAbstractSocket::UnconnectedState) {
        deleteLater();
        return;
    }
    connect(&socket_, &QWebSocket::disconnected, this, &QObject::deleteLater);
    QTimer::singleShot(closingGrace, this, &QObject::deleteLater);
}

QCoro::Task<void> LiveSocket::open(QNetworkRequest request, std::chrono::milliseconds timeout)
{
    if (closed_) {
        throw TransportError(failure_);
    }
    socket_.open(request);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!connected_ && !closed_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !co_await changed_.wait(left)) {
            fail(QStringLiteral("the connection was not opened in time"));
        }
    }
    if (closed_) {
        throw TransportError(failure_);
    }
}

QCoro::Task<void> LiveSocket::flush()
{
    while (!closed_ && socket_.bytesToWrite() > 0) {
        co_await changed_.wait();
    }
    if (closed_) {
        throw TransportError(failure_);
    }
}

QCoro::Task<void> LiveSocket::sendText(QByteArray utf8)
{
    if (closed_) {
        throw TransportError(failure_);
    }
    socket_.sendTextMessage(QString::fromUtf8(utf8));
    co_await flush();
}

QCoro::Task<void> LiveSocket::sendBinary(QByteArray bytes)
{
    if (closed_) {
        throw TransportError(failure_);
    }
    if (socket_.sendBinaryMessage(bytes) != bytes.size()) {
        fail(QStringLiteral("the message could not be sent"));
        throw TransportError(failure_);
    }
    co_await flush();
}

QCoro::Task<std::optional<LiveSocket::Message>> LiveSocket::receive(std::optional<std::chrono::milliseconds> timeout)
{
    const auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
    while (incoming_.empty() && !closed_) {
        std::optional<std::chrono::milliseconds> left;
        if (deadline) {
            left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left->count() <= 0) {
                co_return std::nullopt;
            }
        }
        if (!co_await changed_.wait(left) && deadline && std::chrono::steady_clock::now() >= *deadline) {
            co_return std::nullopt;
        }
    }
    // Messages that arrived before a failure are still delivered; the connection has ended only
    // when nothing is left to read.
    if (incoming_.empty()) {
        throw TransportError(failure_);
    }
    Message message = std::move(incoming_.front());
    incoming_.pop_front();
    co_return message;
}

} // namespace vexa
