/*
 * Implements a loopback captioning peer. Requests reach `answer` from LoopbackHttpServer:
 * "account/me" gets the scripted status, logout gets an empty 200, and a WebSocket upgrade on
 * "live" is handed to `upgrade`. `upgrade` completes the handshake, records a Connection and wires
 * the socket's readyRead to `readWebSocket`. `readWebSocket` parses client frames from a
 * per-connection buffer, answers pings and closes itself, joins fragments, and passes each
 * complete message to `handleMessage`. `handleMessage` records the message and runs the script's
 * hooks. Reading can be paused with `stopReading` and restarted with `resumeReading`, and frames
 * left in the buffer wait until then.
 */
#include "support/LoopbackCaptionPeer.h"

#include <QCryptographicHash>

#include <algorithm>

#include <sys/socket.h>

namespace vexa::test {
namespace {

// The frame opcodes this peer reads and writes. Any other opcode that arrives is skipped.
constexpr quint8 opContinuation = 0x0;
constexpr quint8 opText = 0x1;
constexpr quint8 opBinary = 0x2;
constexpr quint8 opClose = 0x8;
constexpr quint8 opPing = 0x9;
constexpr quint8 opPong = 0xA;

} // namespace

// Writes one unfragmented, unmasked server frame with FIN set, using the shortest length form. For
// example, a 300-byte payload is written as 126, 0x01, 0x2C, followed by the payload.
void LoopbackCaptionPeer::Connection::sendFrame(quint8 opcode, const QByteArray& payload)
{
    // Once the connection has ended or the socket is gone (QPointer becomes null when the socket
    // is deleted), frames are dropped without notice.
    if (!socket_ || ended) {
        return;
    }
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    const quint64 size = quint64(payload.size());
    if (size < 126) {
        frame.append(char(size));
    } else if (size <= 0xFFFF) {
        frame.append(char(126));
        frame.append(char((size >> 8) & 0xFF));
        frame.append(char(size & 0xFF));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.append(char((size >> shift) & 0xFF));
        }
    }
    frame.append(payload);
    socket_->write(frame);
}

void LoopbackCaptionPeer::Connection::sendText(const QByteArray& text)
{
    sendFrame(opText, text);
}

void LoopbackCaptionPeer::Connection::sendBinary(const QByteArray& bytes)
{
    sendFrame(opBinary, bytes);
}

// The close payload is the 2-byte code, big-endian, with no reason text.
void LoopbackCaptionPeer::Connection::sendClose(quint16 code)
{
    QByteArray payload;
    payload.append(char(code >> 8));
    payload.append(char(code & 0xFF));
    sendFrame(opClose, payload);
}

void LoopbackCaptionPeer::Connection::sendPing(const QByteArray& payload)
{
    sendFrame(opPing, payload);
}

// Skips all framing, so a case can send malformed or masked frames. Like sendFrame, it writes
// nothing once the connection has ended.
void LoopbackCaptionPeer::Connection::sendRaw(const QByteArray& bytes)
{
    if (socket_ && !ended) {
        socket_->write(bytes);
    }
}

// abort() closes at once and discards unwritten data, so the application sees a broken connection
// with no close frame. `ended` is also set when there is no socket.
void LoopbackCaptionPeer::Connection::drop()
{
    if (socket_) {
        socket_->abort();
    }
    ended = true;
}

// readWebSocket returns early from now on. Capping QTcpSocket's read buffer at 4096 bytes stops Qt
// from draining the kernel buffer, so the sender meets backpressure.
void LoopbackCaptionPeer::Connection::stopReading()
{
    reading_ = false;
    if (socket_) {
        socket_->setReadBufferSize(4096);
    }
}

LoopbackCaptionPeer::LoopbackCaptionPeer() : LoopbackCaptionPeer(Options{}) {}

// Starts with the default live script: answer "ready" to start and "complete" to stop. A case may
// replace either hook.
LoopbackCaptionPeer::LoopbackCaptionPeer(Options options) : options_(options), statusBody_(statusBody(0, 600))
{
    http_.setHandler([this](const HttpRequest& request) { return answer(request); });
    // Echoes the requested translationMode only when the start message carries one.
    script.onStart = [](Connection& connection, const nlohmann::json& start) {
        nlohmann::json ready{{"type", "ready"}};
        if (start.contains("translationMode")) {
            ready["translationMode"] = start["translationMode"];
        }
        connection.sendText(QByteArray::fromStdString(ready.dump()));
    };
    script.onStop = [](Connection& connection) { connection.sendText(R"({"type":"complete"})"); };
}

// Cuts the socket connections whose lambdas capture `this` and raw Connection pointers, so a
// socket signal arriving later cannot reach a destroyed peer.
LoopbackCaptionPeer::~LoopbackCaptionPeer()
{
    for (const auto& connection : connections_) {
        if (connection->socket_) {
            connection->socket_->disconnect(this);
        }
    }
}

QUrl LoopbackCaptionPeer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/vexa/api/subtitle/").arg(http_.port()));
}

// Counts recorded HTTP requests whose target is the status path, whatever their method.
int LoopbackCaptionPeer::statusRequests() const
{
    const QByteArray path = baseUrl().path().toUtf8() + "account/me";
    return int(std::count_if(http_.requests().begin(), http_.requests().end(),
                             [&](const HttpRequest& request) { return request.target == path; }));
}

void LoopbackCaptionPeer::setStatus(int httpStatus, const QByteArray& body)
{
    statusCode_ = httpStatus;
    statusBody_ = body;
}

// remainingMinutes is the limit minus whole minutes used, and never below zero. For example, 90
// seconds with a limit of 600 gives 600 - 1 = 599.
QByteArray LoopbackCaptionPeer::statusBody(double usedSeconds, qint64 limitMinutes)
{
    const nlohmann::json status{
        {"user", {{"id", "u-1"}, {"username", "tester"}}},
        {"expiresAt", 4102444800},
        {"serverTime", 1767225600},
        {"quota",
         {{"usedSeconds", usedSeconds},
          {"limitMinutes", limitMinutes},
          {"remainingMinutes", std::max<qint64>(0, limitMinutes - qint64(usedSeconds / 60))}}},
    };
    return QByteArray::fromStdString(status.dump());
}

HttpResponse LoopbackCaptionPeer::answer(const HttpRequest& request)
{
    const QByteArray base = baseUrl().path().toUtf8();
    // The Upgrade value is compared in lower case. A refusal is returned before the path is
    // checked, and every upgrade attempt is counted, refused ones included.
    if (request.header("Upgrade").value_or(QByteArray()).toLower() == "websocket") {
        ++upgradeRequests_;
        if (script.refuseUpgradeWith) {
            return HttpResponse::json(*script.refuseUpgradeWith, "{}");
        }
        if (request.target != base + "live") {
            return HttpResponse::json(404, "{}");
        }
        // handOver gives the raw socket to `upgrade` instead of writing an HTTP response.
        return HttpResponse::handOver(
            [this](QTcpSocket* socket, const HttpRequest& upgradeRequest) { upgrade(socket, upgradeRequest); });
    }
    if (request.method == "GET" && request.target == base + "account/me") {
        return HttpResponse::json(statusCode_, statusBody_);
    }
    if (request.method == "POST" && request.target == base + "account/logout") {
        return HttpResponse::json(200, "{}");
    }
    return HttpResponse::json(404, "{}");
}

void LoopbackCaptionPeer::upgrade(QTcpSocket* socket, const HttpRequest& request)
{
    if (options_.smallReceiveBuffer) {
        // Locks the kernel's receive buffer small, so that it stops growing with the traffic.
        const int bytes = 4096;
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    // The Connection is recorded before the handshake is written, so `lastConnection()` already
    // points to it inside onOpen.
    auto connection = std::make_unique<Connection>();
    connection->socket_ = socket;
    connection->path = request.target;
    connection->authorization = request.header("Authorization").value_or(QByteArray());
    Connection* raw = connection.get();
    connections_.push_back(std::move(connection));

    const QByteArray key = request.header("Sec-WebSocket-Key").value_or(QByteArray());
    // The accept value is the base64 SHA-1 of the client's key joined with the protocol's fixed
    // GUID; the client checks it before treating the connection as open.
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                  accept + "\r\n\r\n");
    // Runs after the 101 answer is queued, so any frames onOpen sends follow the handshake on the
    // wire.
    if (script.onOpen) {
        script.onOpen(*raw);
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, raw] { readWebSocket(raw); });
    connect(socket, &QTcpSocket::disconnected, this, [raw] { raw->ended = true; });
    // Frames the client sent right behind its upgrade request may already be buffered. They would
    // raise no further readyRead, so they are read now.
    if (socket->bytesAvailable() > 0) {
        readWebSocket(raw);
    }
}

// Size 0 lifts the read-buffer cap. Reading at once also handles a backlog already buffered,
// because no new readyRead may come for it.
void LoopbackCaptionPeer::resumeReading(Connection& connection)
{
    connection.reading_ = true;
    if (connection.socket_) {
        connection.socket_->setReadBufferSize(0);
    }
    readWebSocket(&connection);
}

void LoopbackCaptionPeer::readWebSocket(Connection* connection)
{
    if (!connection->reading_ || !connection->socket_) {
        return;
    }
    // New bytes join whatever partial frame was left over from earlier calls. Each pass of the
    // loop takes one complete frame off the front.
    connection->buffer_ += connection->socket_->readAll();
    QByteArray& buffer = connection->buffer_;
    for (;;) {
        // Each check that returns early leaves the partial frame in `buffer_` until more bytes
        // arrive.
        if (buffer.size() < 2) {
            return;
        }
        const auto byte0 = quint8(buffer[0]);
        const auto byte1 = quint8(buffer[1]);
        const bool fin = byte0 & 0x80;
        const quint8 opcode = byte0 & 0x0F;
        const bool masked = byte1 & 0x80;
        quint64 length = byte1 & 0x7F;
        qsizetype offset = 2;
        if (length == 126) {
            if (buffer.size() < 4) {
                return;
            }
            length = (quint64(quint8(buffer[2])) << 8) | quint8(buffer[3]);
            offset = 4;
        } else if (length == 127) {
            if (buffer.size() < 10) {
                return;
            }
            length = 0;
            for (int i = 0; i < 8; ++i) {
                length = (length << 8) | quint8(buffer[2 + i]);
            }
            offset = 10;
        }
        // The 4-byte masking key sits right after the length field, and the payload follows it.
        const qsizetype maskOffset = offset;
        if (masked) {
            offset += 4;
        }
        // The whole frame must be present before anything is consumed, so a frame split across
        // reads is parsed only once it is complete.
        if (quint64(buffer.size()) < quint64(offset) + length) {
            return;
        }
        QByteArray payload = buffer.mid(offset, qsizetype(length));
        if (masked) {
            for (qsizetype i = 0; i < payload.size(); ++i) {
                // Unmasks the payload by XORing each byte with key byte i % 4.
                payload[i] = char(payload[i] ^ buffer[maskOffset + (i % 4)]);
            }
        }
        buffer.remove(0, offset + qsizetype(length));

        // Records the code, echoes only the 2-byte code (or nothing if none was sent), and starts
        // the TCP close. Any bytes after the close frame stay unread.
        if (opcode == opClose) {
            if (payload.size() >= 2) {
                connection->closeCode = quint16((quint8(payload[0]) << 8) | quint8(payload[1]));
            }
            connection->closeHadReason = payload.size() > 2;
            connection->sendFrame(opClose, payload.left(2));
            connection->socket_->disconnectFromHost();
            return;
        }
        // A ping is answered with a pong carrying the same payload, and reading continues.
        if (opcode == opPing) {
            connection->sendFrame(opPong, payload);
            continue;
        }
        if (opcode == opPong) {
            connection->pongs.push_back(payload);
            continue;
        }
        // A continuation frame appends to the message in progress. `fragmentOpcode_` keeps the
        // first frame's opcode, so a fragmented text message is still handled as text.
        if (opcode == opContinuation) {
            connection->fragments_ += payload;
        } else if (opcode == opText || opcode == opBinary) {
            connection->fragmentOpcode_ = opcode;
            connection->fragments_ = payload;
        } else {
            // Frames with any other opcode are skipped.
            continue;
        }
        if (fin) {
            // exchange hands over the joined payload and leaves `fragments_` empty for the next
            // message.
            handleMessage(*connection, connection->fragmentOpcode_, std::exchange(connection->fragments_, {}));
            // A hook may have stopped reading or dropped the connection. Returning here leaves the
            // remaining frames in `buffer_` until resumeReading.
            if (!connection->reading_ || connection->ended) {
                return;
            }
        }
    }
}

void LoopbackCaptionPeer::handleMessage(Connection& connection, quint8 opcode, const QByteArray& payload)
{
    if (opcode == opBinary) {
        connection.binaries.push_back(payload);
        connection.binaryTimes.push_back(std::chrono::steady_clock::now());
        if (script.onAudio) {
            script.onAudio(connection, payload);
        }
        return;
    }
    connection.texts.push_back(payload);
    // Parsing without exceptions: text that is not valid JSON yields a discarded value, which is
    // not an object, so `type` is empty and no hook runs. The raw text is still recorded.
    const nlohmann::json message = nlohmann::json::parse(payload.toStdString(), nullptr, false);
    const std::string type = message.is_object() && message.value("type", nlohmann::json()).is_string()
                                 ? message["type"].get<std::string>()
                                 : std::string();
    if (type == "start" && script.onStart) {
        script.onStart(connection, message);
    } else if (type == "stop" && script.onStop) {
        script.onStop(connection);
    }
}

} // namespace vexa::test
