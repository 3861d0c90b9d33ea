#include "CaptionService.h"

#include "CaptionTranslator.h"
#include "HttpRequest.h"
#include "LiveConnection.h"
#include "PocketsphinxRecognizer.h"
#include "ScriptRecognizer.h"
#include "ServiceError.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

namespace vexa::service {

using nlohmann::json;

namespace {

UserDirectory loadUsers(const ServiceConfig& config)
{
    if (!config.usersFile.isEmpty()) {
        return UserDirectory::fromFile(config.usersFile);
    }
    return UserDirectory::demo(config.demoUser, config.demoPassword, config.demoMinutes);
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Content Too Large";
    case 426:
        return "Upgrade Required";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

json userJson(const ServiceUser& user)
{
    json object{{"id", user.id.toStdString()}, {"username", user.username.toStdString()}};
    if (user.nickname) {
        object["nickname"] = user.nickname->toStdString();
    }
    return object;
}

} // namespace

CaptionService::CaptionService(ServiceConfig config, QObject* parent)
    : QObject(parent), config_(std::move(config)), users_(loadUsers(config_)),
      tokens_(config_.tokenLifetime, config_.clock), translator_(new CaptionTranslator(config_.translation, this)),
      server_(new QTcpServer(this)),
      webSockets_(new QWebSocketServer(QStringLiteral("vexa-caption-service"), QWebSocketServer::NonSecureMode, this))
{
    if (config_.recognizer == ServiceConfig::Recognizer::script) {
        script_ = config_.scriptFile.isEmpty() ? CaptionScript::builtIn() : CaptionScript::fromFile(config_.scriptFile);
    } else {
        PocketsphinxRecognizer::checkModel(config_.modelDirectory);
    }
    connect(server_, &QTcpServer::newConnection, this, &CaptionService::acceptConnections);
    connect(webSockets_, &QWebSocketServer::newConnection, this, &CaptionService::acceptWebSocket);
}

CaptionService::~CaptionService()
{
    // Live sessions hold WebSockets whose TCP sockets came from the TCP server: they go first.
    qDeleteAll(findChildren<LiveConnection*>(Qt::FindDirectChildrenOnly));
    delete webSockets_;
    delete server_;
}

void CaptionService::listen()
{
    if (!server_->listen(config_.address, config_.port)) {
        throw ServiceError(QStringLiteral("cannot listen on %1 port %2: %3")
                               .arg(config_.address.toString())
                               .arg(config_.port)
                               .arg(server_->errorString())
                               .toStdString());
    }
}

quint16 CaptionService::port() const
{
    return server_->serverPort();
}

QHostAddress CaptionService::address() const
{
    return server_->serverAddress();
}

void CaptionService::acceptConnections()
{
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        auto* timer = new QTimer(socket);
        timer->setObjectName(QStringLiteral("requestTimer"));
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, &QTcpSocket::abort);
        timer->start(requestTimeout);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void CaptionService::readRequest(QTcpSocket* socket)
{
    // Peek, do not read: a WebSocket handshake must still be in the socket when it is handed on.
    const QByteArray buffer = socket->peek(HttpRequest::maximumHeaderBytes + HttpRequest::maximumBodyBytes);
    HttpRequest request;
    const HttpRequest::ParseResult result = HttpRequest::parse(buffer, request);
    if (std::holds_alternative<HttpRequest::Incomplete>(result)) {
        return;
    }
    // One request per connection: the answer closes it.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    if (const auto* invalid = std::get_if<HttpRequest::Invalid>(&result)) {
        socket->readAll();
        respondError(socket, invalid->status, "INVALID_REQUEST");
        return;
    }
    if (request.path == QByteArray(basePath) + "live" && request.isWebSocketUpgrade()) {
        upgrade(socket, request);
        return;
    }
    socket->read(std::get<HttpRequest::Complete>(result).length);
    handle(socket, request);
}

void CaptionService::handle(QTcpSocket* socket, const HttpRequest& request)
{
    const QByteArray base = basePath;
    if (!request.path.startsWith(base)) {
        respondError(socket, 404, "NOT_FOUND");
        return;
    }
    const QByteArray route = request.path.mid(base.size());
    struct Route {
        QByteArray path;
        QByteArray method;
        void (CaptionService::*handler)(QTcpSocket*, const HttpRequest&);
    };
    static const Route routes[] = {
        {"account/login", "POST", &CaptionService::login},
        {"account/me", "GET", &CaptionService::me},
        {"account/logout", "POST", &CaptionService::logout},
    };
    for (const Route& entry : routes) {
        if (route != entry.path) {
            continue;
        }
        if (request.method != entry.method) {
            respondError(socket, 405, "METHOD_NOT_ALLOWED", "Allow: " + entry.method + "\r\n");
            return;
        }
        (this->*entry.handler)(socket, request);
        return;
    }
    if (route == "live") {
        respondError(socket, 426, "UPGRADE_REQUIRED", "Upgrade: websocket\r\n");
        return;
    }
    respondError(socket, 404, "NOT_FOUND");
}

void CaptionService::login(QTcpSocket* socket, const HttpRequest& request)
{
    const json body = json::parse(request.body.cbegin(), request.body.cend(), nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("username") || !body["username"].is_string() ||
        !body.contains("password") || !body["password"].is_string()) {
        respondError(socket, 400, "INVALID_REQUEST");
        return;
    }
    const ServiceUser* user = users_.authenticate(QString::fromStdString(body["username"].get<std::string>()),
                                                  QString::fromStdString(body["password"].get<std::string>()));
    if (!user) {
        respondError(socket, 401, "INVALID_CREDENTIALS");
        return;
    }
    const TokenRegistry::Grant grant = tokens_.issue(user->id);
    respond(socket, 200,
            json{{"token", grant.token.toStdString()}, {"expiresAt", grant.expiresAt}, {"user", userJson(*user)}});
}

void CaptionService::me(QTcpSocket* socket, const HttpRequest& request)
{
    const auto grant = authorize(socket, request);
    if (!grant) {
        return;
    }
    const ServiceUser* user = users_.find(grant->userId);
    if (!user) {
        respondError(socket, 401, "UNAUTHORIZED");
        return;
    }
    json status{{"user", userJson(*user)},
                {"expiresAt", grant->expiresAt},
                {"serverTime", tokens_.now()},
                {"quota",
                 {{"usedSeconds", user->usedSeconds},
                  {"limitMinutes", user->limitMinutes},
                  {"remainingMinutes", user->remainingMinutes()}}}};
    if (user->membership) {
        json membership{{"plan", user->membership->plan.toStdString()},
                        {"status", user->membership->status.toStdString()}};
        if (user->membership->expiresAt) {
            membership["expiresAt"] = *user->membership->expiresAt;
        }
        status["membership"] = std::move(membership);
    }
    respond(socket, 200, status);
}

void CaptionService::logout(QTcpSocket* socket, const HttpRequest& request)
{
    const auto grant = authorize(socket, request);
    if (!grant) {
        return;
    }
    tokens_.revoke(grant->token);
    respond(socket, 204, std::nullopt);
}

std::optional<TokenRegistry::Grant> CaptionService::authorize(QTcpSocket* socket, const HttpRequest& request)
{
    const auto token = request.bearerToken();
    if (!token) {
        respondError(socket, 401, "UNAUTHORIZED", "WWW-Authenticate: Bearer\r\n");
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(*token);
    const TokenRegistry::State state = tokens_.state(text);
    if (state != TokenRegistry::State::valid) {
        respondError(socket, 401, state == TokenRegistry::State::expired ? "SESSION_EXPIRED" : "UNAUTHORIZED",
                     "WWW-Authenticate: Bearer\r\n");
        return std::nullopt;
    }
    return tokens_.lookup(text);
}

void CaptionService::upgrade(QTcpSocket* socket, const HttpRequest& request)
{
    if (!authorize(socket, request)) {
        socket->readAll();
        return;
    }
    // From here on the socket belongs to the WebSocket server, which reads the handshake itself.
    disconnect(socket, nullptr, this, nullptr);
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    delete socket->findChild<QTimer*>(QStringLiteral("requestTimer"), Qt::FindDirectChildrenOnly);
    webSockets_->handleConnection(socket);
}

void CaptionService::acceptWebSocket()
{
    while (QWebSocket* socket = webSockets_->nextPendingConnection()) {
        // The handshake was checked before the hand-off; the token is read again from it, because
        // the WebSocket server does not say which TCP socket a connection came from.
        const auto token = HttpRequest::bearerToken(socket->request().rawHeader("Authorization"));
        const auto grant = token ? tokens_.lookup(QString::fromUtf8(*token)) : std::nullopt;
        if (!grant) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            continue;
        }
        LiveConnection::Context context{&users_, &tokens_, translator_, [this] { return makeRecognizer(); },
                                        config_.closeGrace};
        auto* connection = new LiveConnection(socket, grant->token, grant->userId, std::move(context), this);
        ++liveSessions_;
        connect(connection, &LiveConnection::finished, this, [this] { --liveSessions_; });
        connect(connection, &LiveConnection::audioReceived, this, &CaptionService::liveAudioReceived);
    }
}

std::unique_ptr<SpeechRecognizer> CaptionService::makeRecognizer() const
{
    if (script_) {
        return std::make_unique<ScriptRecognizer>(*script_);
    }
    return std::make_unique<PocketsphinxRecognizer>(config_.modelDirectory);
}

void CaptionService::respond(QTcpSocket* socket, int status, const std::optional<json>& body,
                             const QByteArray& extraHeaders)
{
    const QByteArray content = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (body) {
        head += "Content-Type: application/json\r\n";
    }
    if (status != 204) {
        head += "Content-Length: " + QByteArray::number(content.size()) + "\r\n";
    }
    head += extraHeaders;
    head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    socket->write(head + content);
    socket->disconnectFromHost();
}

void CaptionService::respondError(QTcpSocket* socket, int status, const char* code, const QByteArray& extraHeaders)
{
    respond(socket, status, json{{"code", code}}, extraHeaders);
}

} // namespace vexa::service
