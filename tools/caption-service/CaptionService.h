#pragma once

#include "CaptionScript.h"
#include "LoginThrottle.h"
#include "ServiceConfig.h"
#include "ServiceState.h"
#include "TokenRegistry.h"
#include "UserDirectory.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <memory>
#include <optional>

class QTcpSocket;
class QThreadPool;
class QTimer;

namespace vexa::service {

class CaptionTranslator;
class ConnectionListener;
class SpeechRecognizer;
struct HttpRequest;

// The reference captioning service: one TCP port that serves the account API ("account/login",
// "account/me", "account/logout") and the live caption WebSocket ("live"), all under
// "/vexa/api/subtitle/". HTTP requests are read here (HttpRequest::parse); a WebSocket opening
// handshake with a valid bearer token is answered here too, and the connection becomes a
// WebSocketChannel driving a LiveConnection.
//
// Everything runs on the thread that made the service, except password checks, which run on a
// small pool of worker threads so that a burst of logins never holds up a live session; failed
// logins are throttled per user name and per peer address (LoginThrottle).
class CaptionService : public QObject {
    Q_OBJECT

public:
    static constexpr const char* basePath = "/vexa/api/subtitle/";
    // A client that has not sent a whole request by then is dropped.
    static constexpr std::chrono::seconds requestTimeout{30};

    // Reads the users file (or makes the demo account), the state file, and the caption script or
    // checks the recogniser's model; throws ServiceError when any of them is unusable.
    explicit CaptionService(ServiceConfig config, QObject* parent = nullptr);
    ~CaptionService() override;

    // Throws ServiceError when the address cannot be bound.
    void listen();
    quint16 port() const;
    QHostAddress address() const;

    // Stops accepting connections and ends every live session with an "error" and close 1001;
    // emits stopped() once they are all gone, or after the shutdown grace at the latest.
    void shutDown();

    const UserDirectory& users() const { return users_; }
    int liveSessions() const { return liveSessions_; }
    // False while charged audio cannot be written (it is kept and retried).
    bool usageSaved() const { return usageSaved_; }

Q_SIGNALS:
    // A live session accepted an audio frame (`totalSamples` of that session so far); for
    // measurements of the path from the audio to the captions.
    void liveAudioReceived(qint64 totalSamples);
    // shutDown() has finished.
    void stopped();

private:
    void accept(QTcpSocket* socket);
    void readRequest(QTcpSocket* socket);
    void handle(QTcpSocket* socket, const HttpRequest& request);
    void login(QTcpSocket* socket, const HttpRequest& request);
    void finishLogin(QTcpSocket* socket, const QString& username, const QString& address, bool verified);
    void me(QTcpSocket* socket, const HttpRequest& request);
    void logout(QTcpSocket* socket, const HttpRequest& request);
    void upgrade(QTcpSocket* socket, const HttpRequest& request);
    // The valid grant of the request's bearer token, or none after answering 401.
    std::optional<TokenRegistry::Grant> authorize(QTcpSocket* socket, const HttpRequest& request);
    // A whole HTTP response that closes the connection.
    static QByteArray response(int status, const std::optional<nlohmann::json>& body,
                               const QByteArray& extraHeaders = {});
    void respond(QTcpSocket* socket, int status, const std::optional<nlohmann::json>& body,
                 const QByteArray& extraHeaders = {});
    void respondError(QTcpSocket* socket, int status, const char* code, const QByteArray& extraHeaders = {});
    // 503: a change could not be written, so it was not made.
    void respondUnsaved(QTcpSocket* socket, const ServiceState::WriteError& error);
    std::unique_ptr<SpeechRecognizer> makeRecognizer() const;
    void writeUsage();
    void finishShutDown();

    ServiceConfig config_;
    UserDirectory users_;
    std::unique_ptr<ServiceState> state_;
    TokenRegistry tokens_;
    LoginThrottle throttle_;
    std::optional<CaptionScript> script_;
    CaptionTranslator* translator_;
    ConnectionListener* listener_;
    QThreadPool* passwordWorkers_;
    QThreadPool* recognizerThreads_;
    QTimer* usageTimer_;
    int loginsInFlight_ = 0;
    int liveSessions_ = 0;
    bool shuttingDown_ = false;
    // Whether the last write of charged audio reached the disk.
    bool usageSaved_ = true;
};

} // namespace vexa::service
