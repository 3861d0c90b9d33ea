#pragma once

#include "CaptionScript.h"
#include "ServiceConfig.h"
#include "TokenRegistry.h"
#include "UserDirectory.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

namespace vexa::service {

class CaptionTranslator;
class SpeechRecognizer;
struct HttpRequest;

// The reference captioning service: one TCP port that serves the account API ("account/login",
// "account/me", "account/logout") and the live caption WebSocket ("live"), all under
// "/vexa/api/subtitle/". HTTP requests are read here; a WebSocket opening handshake with a valid
// bearer token is handed, unread, to a QWebSocketServer, and its connection becomes a
// LiveConnection.
class CaptionService : public QObject {
    Q_OBJECT

public:
    static constexpr const char* basePath = "/vexa/api/subtitle/";
    // A client that has not sent a whole request by then is dropped.
    static constexpr std::chrono::seconds requestTimeout{30};

    // Reads the users file (or makes the demo account) and the caption script or checks the
    // recogniser's model; throws ServiceError when any of them is unusable.
    explicit CaptionService(ServiceConfig config, QObject* parent = nullptr);
    ~CaptionService() override;

    // Throws ServiceError when the address cannot be bound.
    void listen();
    quint16 port() const;
    QHostAddress address() const;

    const UserDirectory& users() const { return users_; }
    int liveSessions() const { return liveSessions_; }

Q_SIGNALS:
    // A live session accepted an audio frame (`totalSamples` of that session so far); for
    // measurements of the path from the audio to the captions.
    void liveAudioReceived(qint64 totalSamples);

private:
    void acceptConnections();
    void readRequest(QTcpSocket* socket);
    void handle(QTcpSocket* socket, const HttpRequest& request);
    void login(QTcpSocket* socket, const HttpRequest& request);
    void me(QTcpSocket* socket, const HttpRequest& request);
    void logout(QTcpSocket* socket, const HttpRequest& request);
    void upgrade(QTcpSocket* socket, const HttpRequest& request);
    void acceptWebSocket();
    // The valid grant of the request's bearer token, or none after answering 401.
    std::optional<TokenRegistry::Grant> authorize(QTcpSocket* socket, const HttpRequest& request);
    void respond(QTcpSocket* socket, int status, const std::optional<nlohmann::json>& body,
                 const QByteArray& extraHeaders = {});
    void respondError(QTcpSocket* socket, int status, const char* code, const QByteArray& extraHeaders = {});
    std::unique_ptr<SpeechRecognizer> makeRecognizer() const;

    ServiceConfig config_;
    UserDirectory users_;
    TokenRegistry tokens_;
    std::optional<CaptionScript> script_;
    CaptionTranslator* translator_;
    QTcpServer* server_;
    QWebSocketServer* webSockets_;
    int liveSessions_ = 0;
};

} // namespace vexa::service
