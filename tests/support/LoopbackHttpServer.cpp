/*
 * A scripted HTTP/1.1 server for tests that listens on a free loopback port and answers each
 * request with a response chosen in turn from a queue, a handler, or a default 500. accept
 * registers every new socket in buffers_ with an empty buffer, and membership in buffers_ is what
 * marks a socket as still read by the server. readFrom collects bytes into that buffer, cuts out
 * each complete request, records it, emits requestReceived and passes it to answer. answer acts on
 * the response kind: it may write bytes, close the connection, stop reading, or hand the socket to
 * a callback.
 */
#include "support/LoopbackHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace vexa::test {
namespace {

// Only common codes get their usual phrase; any other code gets the generic "Status", and clients
// go by the number anyway.
QByteArray reasonPhrase(int code)
{
    switch (code) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

bool mayHaveBody(int code)
{
    // 1xx, 204 and 304 answers carry no body, so they get no Content-Length; for example, a 204
    // ends right after the headers with one blank line.
    return code >= 200 && code != 204 && code != 304;
}

} // namespace

// A linear scan in arrival order, so with duplicate names the first one wins; a present header
// with an empty value gives an empty array, not nullopt.
std::optional<QByteArray> HttpRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

QList<QByteArray> HttpRequest::headerNames() const
{
    QList<QByteArray> names;
    for (const auto& header : headers) {
        // Duplicates are kept, so a name sent twice appears twice.
        names.append(header.first.toLower());
    }
    return names;
}

HttpResponse HttpResponse::status(int code, QByteArray body, QList<std::pair<QByteArray, QByteArray>> headers)
{
    HttpResponse response;
    QByteArray& bytes = response.bytes_;
    // For example, code 404 gives "HTTP/1.1 404 Not Found\r\n".
    bytes = "HTTP/1.1 " + QByteArray::number(code) + ' ' + reasonPhrase(code) + "\r\n";
    for (const auto& [name, value] : headers) {
        bytes += name + ": " + value + "\r\n";
        // Only a value equal to "close", ignoring case, sets closeAfter_; a value such as
        // "keep-alive, close" leaves the connection open.
        if (name.compare("Connection", Qt::CaseInsensitive) == 0 && value.compare("close", Qt::CaseInsensitive) == 0) {
            response.closeAfter_ = true;
        }
    }
    if (mayHaveBody(code)) {
        // Content-Length comes from the body's size and follows the caller's headers; a 5-byte
        // body gives "Content-Length: 5". For bodiless codes the body is dropped.
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    } else {
        bytes += "\r\n";
    }
    return response;
}

HttpResponse HttpResponse::json(int code, QByteArray body)
{
    return status(code, std::move(body), {{"Content-Type", "application/json"}});
}

HttpResponse HttpResponse::raw(QByteArray bytes)
{
    HttpResponse response;
    response.kind_ = Kind::raw;
    response.bytes_ = std::move(bytes);
    response.closeAfter_ = true;
    return response;
}

HttpResponse HttpResponse::close()
{
    HttpResponse response;
    response.kind_ = Kind::close;
    return response;
}

HttpResponse HttpResponse::silence()
{
    HttpResponse response;
    response.kind_ = Kind::silence;
    return response;
}

HttpResponse HttpResponse::handOver(Takeover takeover)
{
    HttpResponse response;
    response.kind_ = Kind::handOver;
    response.takeover_ = std::move(takeover);
    return response;
}

LoopbackHttpServer::LoopbackHttpServer(QObject* parent) : QObject(parent)
{
    connect(&server_, &QTcpServer::newConnection, this, &LoopbackHttpServer::accept);
    // Port 0 lets the system choose a free port, which port() and origin() read back; if listening
    // fails, qFatal ends the test process.
    if (!server_.listen(QHostAddress::LocalHost, 0)) {
        qFatal("the loopback HTTP server cannot listen: %s", qPrintable(server_.errorString()));
    }
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

QUrl LoopbackHttpServer::origin() const
{
    // Always the IPv4 loopback address, matching the LocalHost listen above.
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

void LoopbackHttpServer::enqueue(HttpResponse response)
{
    // One shared FIFO for all connections; each request consumes one entry, whichever socket it
    // came from.
    queue_.push_back(std::move(response));
}

void LoopbackHttpServer::setHandler(std::function<HttpResponse(const HttpRequest&)> handler)
{
    handler_ = std::move(handler);
}

void LoopbackHttpServer::accept()
{
    // One newConnection signal may cover several pending sockets, so the loop takes them all.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connectionCount_;
        // Making the server the parent means silenced or handed-over sockets are deleted along
        // with the server.
        socket->setParent(this);
        buffers_.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            socket->deleteLater();
        });
        // The socket is read at once, because bytes may have arrived before readyRead was
        // connected.
        readFrom(socket);
    }
}

void LoopbackHttpServer::readFrom(QTcpSocket* socket)
{
    // A connection that was silenced or handed over is no longer ours to read.
    if (!buffers_.contains(socket)) {
        return;
    }
    buffers_[socket] += socket->readAll();
    // The loop serves pipelined requests one by one, and it stops once answer removes the socket,
    // which it does for close, silence, hand-over and "Connection: close".
    while (buffers_.contains(socket)) {
        // The reference is fetched again on each pass because answer may change the hash.
        QByteArray& buffer = buffers_[socket];
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        HttpRequest request;
        // Splitting on '\n' leaves '\r' on each line: the request line is trimmed, and header
        // lines have it chopped off below.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        // value() gives an empty array for any missing part of a short request line.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        request.version = requestLine.value(2);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = colon < 0 ? line : line.left(colon);
            const QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                // If the header repeats, the last Content-Length wins; a value that is not a
                // number gives 0.
                contentLength = value.toLongLong();
            }
        }
        // For example, a blank line found at offset 100 with Content-Length 10 needs 100 + 4 + 10
        // = 114 bytes before the request is complete.
        const qsizetype total = headerEnd + 4 + contentLength;
        if (buffer.size() < total) {
            return;
        }
        request.body = buffer.mid(headerEnd + 4, contentLength);
        request.raw = buffer.left(total);
        // Bytes beyond this request stay in the buffer for the next pass of the loop.
        buffer.remove(0, total);
        requests_.push_back(request);
        // The request is already in requests_ when the signal fires and before it is answered.
        Q_EMIT requestReceived();
        answer(socket, request);
    }
}

void LoopbackHttpServer::answer(QTcpSocket* socket, const HttpRequest& request)
{
    HttpResponse response = HttpResponse::status(500, "unscripted request");
    // Queued responses take priority over the handler.
    if (!queue_.empty()) {
        response = std::move(queue_.front());
        queue_.pop_front();
    } else if (handler_) {
        response = handler_(request);
    }
    switch (response.kind_) {
    case HttpResponse::Kind::answer:
    case HttpResponse::Kind::raw:
        socket->write(response.bytes_);
        if (response.closeAfter_) {
            // The buffer is dropped before disconnecting, so any data that arrives later is
            // ignored.
            buffers_.remove(socket);
            socket->disconnectFromHost();
        }
        break;
    case HttpResponse::Kind::close:
        buffers_.remove(socket);
        socket->disconnectFromHost();
        break;
    case HttpResponse::Kind::silence:
        // The socket stays open and owned, but since it is no longer in buffers_, readFrom ignores
        // it.
        buffers_.remove(socket);
        break;
    case HttpResponse::Kind::handOver:
        // The socket is removed before the takeover runs, so the callback can read the socket
        // itself without the server also reading it.
        buffers_.remove(socket);
        response.takeover_(socket, request);
        break;
    }
}

} // namespace vexa::test
