/*
 * Wraps a QWebSocket so that coroutines can open the connection, send a message and wait until its
 * bytes are written, and take incoming messages one at a time. Once connected, incoming frames are
 * read straight from the layer's TCP socket through WebSocketFrameReader and queued in incoming_,
 * and pings are answered there. Every wait goes through the shared condition changed_, which each
 * state change notifies, so each waiter re-checks connected_, closed_, the queue or the write
 * backlog. fail and closeAfter keep only the first failure text, which every later operation
 * throws. The deleter closes the socket and defers deletion until the closing handshake ends or a
 * grace period passes.
 */
#include "session/LiveSocket.h"

#include <QRandomGenerator>
#include <QTimer>

namespace vexa {
namespace {

// How long a released socket may wait for the peer's half of the closing handshake.
constexpr std::chrono::seconds closingGrace{5};

} // namespace

std::shared_ptr<LiveSocket> LiveSocket::create()
{
    // The deleter does not delete at once: it closes with 1001 and then waits for the disconnect,
    // so the close frame can still reach the peer after the last owner lets go.
    return std::shared_ptr<LiveSocket>(new LiveSocket(), [](LiveSocket* socket) {
        socket->close();
        socket->finishWhenClosed();
    });
}

LiveSocket::LiveSocket() : reader_(maximumIncomingBytes)
{
    connect(&socket_, &QWebSocket::connected, this, [this] {
        // QWebSocket keeps its TCP socket as a child and offers no option for the buffer itself.
        tcp_ = socket_.findChild<QAbstractSocket*>();
        if (!tcp_) {
            fail(QStringLiteral("the connection has no socket"));
            return;
        }
        tcp_->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, sendBufferBytes);
        // From here on the frames the service sends are read here, not by the WebSocket layer (see
        // WebSocketFrameReader for why). What arrived together with the handshake is taken at once,
        // so that the layer, which emits this signal while it reads, finds nothing left to read.
        disconnect(tcp_, &QIODevice::readyRead, &socket_, nullptr);
        connect(tcp_, &QIODevice::readyRead, this, &LiveSocket::readFrames);
        connected_ = true;
        // Frames that arrived together with the handshake are taken now, because no further
        // readyRead may come for them.
        readFrames();
        changed_.notifyAll();
    });
    // A disconnect after close() only notifies waiters: closed_ is already set and the earlier
    // failure text is kept.
    connect(&socket_, &QWebSocket::disconnected, this, [this] { fail(QStringLiteral("the connection was closed")); });
    connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this] { fail(socket_.errorString()); });
    connect(&socket_, &QWebSocket::bytesWritten, this, [this] { changed_.notifyAll(); });
}

void LiveSocket::readFrames()
{
    if (!tcp_ || closed_) {
        return;
    }
    for (WebSocketFrameReader::Event& event : reader_.read(tcp_->readAll())) {
        switch (event.kind) {
        case WebSocketFrameReader::Event::Kind::text:
            incoming_.push_back(Message{Message::Kind::text, std::move(event.payload)});
            break;
        case WebSocketFrameReader::Event::Kind::binary:
            incoming_.push_back(Message{Message::Kind::binary, std::move(event.payload)});
            break;
        case WebSocketFrameReader::Event::Kind::ping:
            // Pongs are written straight to the TCP socket with a fresh random mask, because this
            // side reads the frames itself.
            tcp_->write(WebSocketFrameReader::clientFrame(WebSocketFrameReader::opPong, event.payload,
                                                          QRandomGenerator::global()->generate()));
            break;
        case WebSocketFrameReader::Event::Kind::close:
            closeAfter(QStringLiteral("the service closed the connection"));
            break;
        case WebSocketFrameReader::Event::Kind::violation:
            closeAfter(QStringLiteral("the service broke the WebSocket framing rules"));
            break;
        case WebSocketFrameReader::Event::Kind::tooLarge:
            closeAfter(QStringLiteral("the service sent a message larger than %1 bytes").arg(maximumIncomingBytes));
            break;
        }
    }
    // Waiters are notified even when no event completed, so receive and open re-check their state
    // after every read.
    changed_.notifyAll();
}

LiveSocket::~LiveSocket() = default;

void LiveSocket::fail(const QString& description)
{
    if (failure_.isEmpty()) {
        failure_ = description;
    }
    if (!closed_) {
        closed_ = true;
        // abort drops the connection without a closing handshake, unlike close, which sends 1001.
        socket_.abort();
    }
    changed_.notifyAll();
}

void LiveSocket::closeAfter(const QString& description)
{
    if (failure_.isEmpty()) {
        failure_ = description;
    }
    close();
}

void LiveSocket::close()
{
    if (closed_) {
        return;
    }
    closed_ = true;
    // An application close leaves its own reason only when no earlier failure was recorded, so a
    // peer's close or refused frame keeps its text.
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
    // Whichever comes first, the disconnect or the grace timer, deletes the object; the timer is
    // bound to this object and does not fire after it is gone.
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
    // A false wait result or a passed deadline calls fail, which sets closed_ and ends the loop.
    // For example, with a 60 s timeout and a wake after 20 s, `left` becomes 40 s for the next
    // wait.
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
    // bytesWritten notifies the condition, so each written chunk wakes this loop to check the
    // remaining backlog.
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
    // A short byte count means the message was not queued whole; the connection fails instead of
    // sending a partial message.
    if (socket_.sendBinaryMessage(bytes) != bytes.size()) {
        fail(QStringLiteral("the message could not be sent"));
        throw TransportError(failure_);
    }
    co_await flush();
}

QCoro::Task<std::optional<LiveSocket::Message>> LiveSocket::receive(std::optional<std::chrono::milliseconds> timeout)
{
    // Without a timeout the loop waits until a message arrives or the connection ends.
    const auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
    while (incoming_.empty() && !closed_) {
        std::optional<std::chrono::milliseconds> left;
        if (deadline) {
            left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left->count() <= 0) {
                co_return std::nullopt;
            }
        }
        // A wake that brings no message ends the wait only after the deadline; otherwise `left` is
        // recomputed, so a 500 ms timeout woken empty at 200 ms waits 300 ms more.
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
