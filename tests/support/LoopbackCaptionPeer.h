#pragma once

#include "support/LoopbackHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vexa::test {

// A captioning service on 127.0.0.1 for tests: the account status ("account/me") over plain HTTP and
// the live WebSocket ("live") on the same port, both under the account API base. The HTTP side is a
// LoopbackHttpServer that hands the upgrade request over to the WebSocket side. Each case scripts
// what the peer answers; everything the application sends is recorded. The WebSocket side is written
// out here (handshake and RFC 6455 framing) so that a case can also misbehave in ways a library
// server would not: stop reading, drop the connection, send an oversized message.
class LoopbackCaptionPeer : public QObject {
    Q_OBJECT

public:
    struct Options {
        // Shrinks the kernel's receive buffer of accepted connections, so that a peer that stops
        // reading makes the sender stall after a few frames instead of a few megabytes.
        bool smallReceiveBuffer = false;
    };

    // One WebSocket connection as the peer sees it.
    class Connection {
    public:
        QByteArray path;
        QByteArray authorization;
        // Text messages received, in order.
        QList<QByteArray> texts;
        // Binary messages received, in order, with their arrival times.
        QList<QByteArray> binaries;
        QList<std::chrono::steady_clock::time_point> binaryTimes;
        // Payloads of the pong frames received, in order.
        QList<QByteArray> pongs;
        // The close code of the application's close frame, if one arrived.
        std::optional<quint16> closeCode;
        bool closeHadReason = false;
        // The TCP connection has ended (either side).
        bool ended = false;

        void sendText(const QByteArray& text);
        void sendBinary(const QByteArray& bytes);
        void sendClose(quint16 code);
        void sendPing(const QByteArray& payload);
        // Bytes as they are, for frames no well-behaved service would send.
        void sendRaw(const QByteArray& bytes);
        // Drops the TCP connection without a closing handshake.
        void drop();
        // Leaves everything the application sends unread from now on.
        void stopReading();
        QTcpSocket* socket() const { return socket_; }

    private:
        friend class LoopbackCaptionPeer;
        void sendFrame(quint8 opcode, const QByteArray& payload);

        QPointer<QTcpSocket> socket_;
        QByteArray buffer_;
        QByteArray fragments_;
        quint8 fragmentOpcode_ = 0;
        bool reading_ = true;
    };

    // What the live side does; every hook may be replaced by a case.
    struct Script {
        // The handshake answer was just written; what this sends leaves together with it.
        std::function<void(Connection&)> onOpen;
        // The start message arrived. Default: answer "ready" with the requested mode.
        std::function<void(Connection&, const nlohmann::json& start)> onStart;
        // A binary (audio) message arrived.
        std::function<void(Connection&, const QByteArray& frame)> onAudio;
        // The stop message arrived. Default: answer "complete".
        std::function<void(Connection&)> onStop;
        // Refuse the WebSocket handshake with this HTTP status instead of upgrading.
        std::optional<int> refuseUpgradeWith;
    };

    explicit LoopbackCaptionPeer(Options options);
    LoopbackCaptionPeer();
    ~LoopbackCaptionPeer() override;

    // "http://127.0.0.1:<port>/vexa/api/subtitle/".
    QUrl baseUrl() const;

    // The status answer for "account/me"; by default 200 with statusBody(0, 600).
    void setStatus(int httpStatus, const QByteArray& body);
    static QByteArray statusBody(double usedSeconds, qint64 limitMinutes);
    int statusRequests() const;
    // Every request the HTTP side received, the upgrade requests included.
    const LoopbackHttpServer& http() const { return http_; }

    Script script;
    // Every WebSocket connection, in order of arrival.
    const std::vector<std::unique_ptr<Connection>>& connections() const { return connections_; }
    Connection* lastConnection() const { return connections_.empty() ? nullptr : connections_.back().get(); }
    int upgradeRequests() const { return upgradeRequests_; }
    // Reads what the application sent again, the backlog left by Connection::stopReading first.
    void resumeReading(Connection& connection);

private:
    HttpResponse answer(const HttpRequest& request);
    void upgrade(QTcpSocket* socket, const HttpRequest& request);
    void readWebSocket(Connection* connection);
    void handleMessage(Connection& connection, quint8 opcode, const QByteArray& payload);

    Options options_;
    LoopbackHttpServer http_;
    std::vector<std::unique_ptr<Connection>> connections_;
    int statusCode_ = 200;
    QByteArray statusBody_;
    int upgradeRequests_ = 0;
};

} // namespace vexa::test
