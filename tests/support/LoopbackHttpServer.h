#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QTcpSocket;

namespace vexa::test {

// One request as it arrived, byte for byte.
struct HttpRequest {
    QByteArray method;
    // Path and query exactly as sent in the request line.
    QByteArray target;
    QByteArray version;
    // In arrival order, names as sent.
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Request line, headers and body as received.
    QByteArray raw;

    // The first header of this name (case-insensitive).
    std::optional<QByteArray> header(const QByteArray& name) const;
    // Every header name, lower-cased, in arrival order.
    QList<QByteArray> headerNames() const;
};

// What the server does with one request.
class HttpResponse {
public:
    using Takeover = std::function<void(QTcpSocket* socket, const HttpRequest& request)>;

    // A well-formed answer with Content-Length (none for 1xx/204/304); extra headers are written as
    // given, in order. The connection stays open unless a "Connection: close" header is given.
    static HttpResponse status(int code, QByteArray body = {}, QList<std::pair<QByteArray, QByteArray>> headers = {});
    // The same with "Content-Type: application/json".
    static HttpResponse json(int code, QByteArray body);
    // These bytes exactly, then the connection is closed (for answers that are not HTTP).
    static HttpResponse raw(QByteArray bytes);
    // Closes the connection without answering.
    static HttpResponse close();
    // Never answers; the connection stays open until the client gives up or the server is destroyed.
    static HttpResponse silence();
    // Hands the connection to `takeover` (for example a WebSocket peer that answers the upgrade itself);
    // the server no longer reads from it. The socket stays a child of the server.
    static HttpResponse handOver(Takeover takeover);

private:
    enum class Kind { answer, raw, close, silence, handOver };
    friend class LoopbackHttpServer;

    Kind kind_ = Kind::answer;
    QByteArray bytes_;
    bool closeAfter_ = false;
    Takeover takeover_;
};

// A scripted HTTP/1.1 server on 127.0.0.1 (any free port) that records every request. Answers come
// from the queue filled with `enqueue`, in arrival order; when the queue is empty the handler (if set)
// decides, otherwise the answer is 500 "unscripted request" so that a test sees the surprise.
// Requests on one connection are answered in order (keep-alive); bodies need a Content-Length.
class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    explicit LoopbackHttpServer(QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    quint16 port() const { return server_.serverPort(); }
    // "http://127.0.0.1:<port>"
    QUrl origin() const;

    void enqueue(HttpResponse response);
    void setHandler(std::function<HttpResponse(const HttpRequest&)> handler);

    const std::vector<HttpRequest>& requests() const { return requests_; }
    int connectionCount() const { return connectionCount_; }

Q_SIGNALS:
    void requestReceived();

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const HttpRequest& request);

    QTcpServer server_;
    std::deque<HttpResponse> queue_;
    std::function<HttpResponse(const HttpRequest&)> handler_;
    std::vector<HttpRequest> requests_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    int connectionCount_ = 0;
};

} // namespace vexa::test
