/*
 * A small HTTP service in which every accepted socket carries exactly one request. The request is
 * peeked until HttpRequest::parse reports it complete. It is then either upgraded to a WebSocket
 * live session or routed to the account endpoints under basePath; every answer closes the
 * connection. Login passes a throttle and a queue limit, verifies the password on a worker pool,
 * then finishes on the service's thread and issues a token. Live sessions are authorized by bearer
 * token, counted against maximumSessions, and given to a LiveConnection, which gets its
 * recognizers from makeRecognizer. Charged usage goes to the optional state file on a timer, at
 * shutdown and on destruction.
 */
#include "CaptionService.h"

#include "CaptionTranslator.h"
#include "ConnectionListener.h"
#include "HttpRequest.h"
#include "LiveConnection.h"
#include "PasswordHash.h"
#include "PocketsphinxRecognizer.h"
#include "ScriptRecognizer.h"
#include "ServiceError.h"
#include "ServiceState.h"
#include "WebSocketChannel.h"

#include <QPointer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace vexa::service {

using nlohmann::json;

namespace {

// A users file, when configured, replaces the single demo account.
UserDirectory loadUsers(const ServiceConfig& config)
{
    if (!config.usersFile.isEmpty()) {
        return UserDirectory::fromFile(config.usersFile);
    }
    return UserDirectory::demo(config.demoUser, config.demoPassword, config.demoMinutes);
}

// Builds a whole header line. Values below 1, including 0 and negatives, become 1, so a client is
// always told to wait at least a second.
QByteArray retryAfter(std::int64_t seconds)
{
    return "Retry-After: " + QByteArray::number(std::max<std::int64_t>(1, seconds)) + "\r\n";
}

// Whether a header value lists `token` (comma-separated, case-insensitive), as "Connection" does.
bool listsToken(const QByteArray& value, const QByteArray& token)
{
    // "keep-alive, Upgrade" lists "upgrade". Only the header's words are lowered, so `token` has
    // to be given in lower case.
    for (const QByteArray& word : value.split(',')) {
        if (word.trimmed().toLower() == token) {
            return true;
        }
    }
    return false;
}

// Only the statuses this service sends have names; any other gets "Error".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 101:
        return "Switching Protocols";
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
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

// "nickname" is left out when the user has none.
json userJson(const ServiceUser& user)
{
    json object{{"id", user.id.toStdString()}, {"username", user.username.toStdString()}};
    if (user.nickname) {
        object["nickname"] = user.nickname->toStdString();
    }
    return object;
}

} // namespace

// The initializers after config_ read the member config_, not the moved-from parameter. The
// listener is handed a ready-made 503 BUSY response along with the per-peer limit.
CaptionService::CaptionService(ServiceConfig config, QObject* parent)
    : QObject(parent), config_(std::move(config)), users_(loadUsers(config_)),
      tokens_(config_.tokenLifetime, config_.clock), throttle_(config_.loginLimits, config_.clock),
      translator_(new CaptionTranslator(config_.translation, this)),
      listener_(new ConnectionListener(config_.connectionsPerPeer, response(503, json{{"code", "BUSY"}}, retryAfter(1)),
                                       this)),
      passwordWorkers_(new QThreadPool(this)), recognizerThreads_(new QThreadPool(this)), usageTimer_(new QTimer(this))
{
    // The script or the model is checked here, so a bad one makes construction throw rather than
    // the first session fail.
    if (config_.recognizer == ServiceConfig::Recognizer::script) {
        script_ = config_.scriptFile.isEmpty() ? CaptionScript::builtIn() : CaptionScript::fromFile(config_.scriptFile);
    } else {
        PocketsphinxRecognizer::checkModel(config_.modelDirectory);
    }
    // Without a state file, usage is not restored or saved, tokens are not persisted, and the
    // usage timer never starts.
    if (!config_.stateFile.isEmpty()) {
        state_ = std::make_unique<ServiceState>(config_.stateFile);
        users_.restoreUsage(state_->usage());
        tokens_.persistIn(*state_);
        connect(usageTimer_, &QTimer::timeout, this, &CaptionService::writeUsage);
        usageTimer_->start(config_.usageWriteInterval);
    }
    // At least one password worker, even if loginWorkers is 0 or negative. A recognizerThreads
    // value of 0 or less leaves the pool's default.
    passwordWorkers_->setMaxThreadCount(std::max(1, config_.loginWorkers));
    if (config_.recognizerThreads > 0) {
        recognizerThreads_->setMaxThreadCount(config_.recognizerThreads);
    }
    connect(listener_, &ConnectionListener::accepted, this, &CaptionService::accept);
}

CaptionService::~CaptionService()
{
    // Checks still waiting are dropped; one running finishes, and its answer is discarded with us.
    passwordWorkers_->clear();
    // Waiting here matters because a running check's task captures `this`.
    passwordWorkers_->waitForDone();
    // A last save, while users_ still holds the usage.
    writeUsage();
    // Live sessions first: their channels hold sockets that came from the TCP server.
    qDeleteAll(findChildren<WebSocketChannel*>(Qt::FindDirectChildrenOnly));
    // Recognisers being made read our configuration: they finish before it goes.
    recognizerThreads_->clear();
    recognizerThreads_->waitForDone();
    // Deleted explicitly, after the channels whose sockets it produced, rather than left to
    // QObject's cleanup of children.
    delete listener_;
}

void CaptionService::listen()
{
    // Failure throws with the address, the port and the listener's reason.
    if (!listener_->listen(config_.address, config_.port)) {
        throw ServiceError(QStringLiteral("cannot listen on %1 port %2: %3")
                               .arg(config_.address.toString())
                               .arg(config_.port)
                               .arg(listener_->errorString())
                               .toStdString());
    }
}

quint16 CaptionService::port() const
{
    return listener_->port();
}

QHostAddress CaptionService::address() const
{
    return listener_->address();
}

void CaptionService::writeUsage()
{
    if (!state_) {
        return;
    }
    try {
        // Only usage changed since the last save is written, and it is marked saved only after
        // saveUsage has succeeded. A failed write therefore leaves it for the next attempt.
        state_->saveUsage(users_.changedUsage());
        users_.usageSaved();
        // Messages are printed only when the outcome changes between success and failure, not on
        // every tick.
        if (!usageSaved_) {
            std::fprintf(stderr, "vexa-caption-service: charged audio is written again\n");
        }
        usageSaved_ = true;
    } catch (const ServiceState::WriteError& error) {
        // Kept and written with the next attempt; said once, not every second.
        if (usageSaved_) {
            std::fprintf(stderr, "vexa-caption-service: cannot write charged audio: %s\n", error.what());
        }
        usageSaved_ = false;
    }
}

void CaptionService::shutDown()
{
    // A second call is a no-op until finishShutDown has run.
    if (shuttingDown_) {
        return;
    }
    shuttingDown_ = true;
    // New connections stop first, then queued password checks are dropped, pending HTTP sockets
    // are aborted, and each live connection is asked to shut down.
    listener_->close();
    passwordWorkers_->clear();
    // Requests still being read or answered are not waited for.
    for (QTcpSocket* socket : listener_->connections()) {
        socket->abort();
    }
    for (auto* channel : findChildren<WebSocketChannel*>(Qt::FindDirectChildrenOnly)) {
        if (auto* connection = channel->findChild<LiveConnection*>()) {
            connection->shutDown();
        }
    }
    // The grace timer always fires. If the sessions ended first, finishShutDown finds the flag
    // already cleared and returns.
    QTimer::singleShot(config_.shutdownGrace, this, &CaptionService::finishShutDown);
    if (liveSessions_ == 0) {
        // Deferred with a zero delay, so stopped() is emitted after shutDown has returned, never
        // from inside it.
        QTimer::singleShot(0, this, &CaptionService::finishShutDown);
    }
}

void CaptionService::finishShutDown()
{
    if (!shuttingDown_) {
        return;
    }
    writeUsage();
    // Emitted once: a second call finds the flag cleared.
    shuttingDown_ = false;
    Q_EMIT stopped();
}

void CaptionService::accept(QTcpSocket* socket)
{
    // No more than one request is ever looked at; what a client sends beyond it (while its
    // password is checked, say) stays in the kernel's buffers rather than growing ours.
    socket->setReadBufferSize(HttpRequest::maximumHeaderBytes + HttpRequest::maximumBodyBytes);
    // The timer is a child of the socket, so it dies with it. Its name is how upgrade() finds it
    // and removes it.
    auto* timer = new QTimer(socket);
    timer->setObjectName(QStringLiteral("requestTimer"));
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, &QTcpSocket::abort);
    timer->start(requestTimeout);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
    // Freeing the socket on disconnect also frees its timer and ends this connection's handling.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void CaptionService::readRequest(QTcpSocket* socket)
{
    // Peek until the request is whole; only then is it taken from the socket.
    const QByteArray buffer = socket->peek(HttpRequest::maximumHeaderBytes + HttpRequest::maximumBodyBytes);
    HttpRequest request;
    const HttpRequest::ParseResult result = HttpRequest::parse(buffer, request);
    // On the next readyRead the whole buffer is peeked and parsed again from the start.
    if (std::holds_alternative<HttpRequest::Incomplete>(result)) {
        return;
    }
    // One request per connection: the answer closes it.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    if (const auto* invalid = std::get_if<HttpRequest::Invalid>(&result)) {
        // The buffered bytes are discarded before the error answer is sent.
        socket->readAll();
        respondError(socket, invalid->status, "INVALID_REQUEST");
        return;
    }
    // Only the request's own bytes are taken. Anything after them stays buffered and, after an
    // upgrade, becomes the channel's first data.
    socket->read(std::get<HttpRequest::Complete>(result).length);
    // Only a real upgrade on the live path reaches upgrade(); a plain request there gets 426 from
    // handle().
    if (request.path == QByteArray(basePath) + "live" && request.isWebSocketUpgrade()) {
        upgrade(socket, request);
        return;
    }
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
    // The path is matched first, then the method. GET on account/login gives 405 with "Allow:
    // POST".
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
    // Anything but a JSON object with string "username" and "password" fields is answered 400.
    if (body.is_discarded() || !body.is_object() || !body.contains("username") || !body["username"].is_string() ||
        !body.contains("password") || !body["password"].is_string()) {
        respondError(socket, 400, "INVALID_REQUEST");
        return;
    }
    const QString username = QString::fromStdString(body["username"].get<std::string>());
    const QString password = QString::fromStdString(body["password"].get<std::string>());
    const QString address = socket->peerAddress().toString();
    // Refused before any hashing: guesses beyond the limit cost nothing.
    if (const std::int64_t wait = throttle_.retryAfter(username, address); wait > 0) {
        respondError(socket, 429, "TOO_MANY_ATTEMPTS", retryAfter(wait));
        return;
    }
    // loginsInFlight_ counts checks that are queued or running; at loginQueue a new login gets
    // 503.
    if (loginsInFlight_ >= config_.loginQueue) {
        respondError(socket, 503, "BUSY", retryAfter(1));
        return;
    }
    // An unknown user still runs a verification, against unknownUserHash(). The final result also
    // requires a real hash, so that check can never succeed.
    const std::optional<QString> hash = users_.passwordHashOf(username);
    ++loginsInFlight_;
    // The attempt is recorded before hashing, so logins that are still running already count
    // toward the limit.
    throttle_.recordAttempt(username, address);
    // Captured as a QPointer, so a socket deleted in the meantime arrives in finishLogin as null.
    // The strings are captured by value for the worker.
    passwordWorkers_->start([this, socket = QPointer<QTcpSocket>(socket), username, password, address, hash] {
        const bool verified = PasswordHash::verify(password, hash.value_or(UserDirectory::unknownUserHash()));
        PasswordHash::releaseThreadState();
        // Back on the service's thread; if the service is gone by then, so is this call.
        QMetaObject::invokeMethod(
            this, [this, socket, username, address, verified = verified && hash.has_value()] {
                finishLogin(socket, username, address, verified);
            },
            Qt::QueuedConnection);
    });
}

void CaptionService::finishLogin(QTcpSocket* socket, const QString& username, const QString& address, bool verified)
{
    // The counter and the throttle are updated whether or not the client is still there.
    --loginsInFlight_;
    const ServiceUser* user = verified ? users_.findByName(username) : nullptr;
    if (!user) {
        throttle_.recordFailure(username, address);
    } else {
        throttle_.recordSuccess(username, address);
    }
    // A client that has disconnected or been aborted gets no answer.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    if (!user) {
        respondError(socket, 401, "INVALID_CREDENTIALS");
        return;
    }
    TokenRegistry::Grant grant;
    try {
        // Issuing can throw when the token has to be persisted; the client then gets 503 and no
        // token.
        grant = tokens_.issue(user->id);
    } catch (const ServiceState::WriteError& error) {
        respondUnsaved(socket, error);
        return;
    }
    respond(socket, 200,
            json{{"token", grant.token.toStdString()}, {"expiresAt", grant.expiresAt}, {"user", userJson(*user)}});
}

void CaptionService::me(QTcpSocket* socket, const HttpRequest& request)
{
    const auto grant = authorize(socket, request);
    if (!grant) {
        return;
    }
    // authorize() has made sure that the user exists.
    const ServiceUser* user = users_.find(grant->userId);
    // Quota figures come straight from the user record; remainingMinutes is whatever the record
    // computes.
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
        // "expiresAt" is added only when the membership has one.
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
    try {
        // A failed write while revoking is answered 503 instead of 204.
        tokens_.revoke(grant->token);
    } catch (const ServiceState::WriteError& error) {
        respondUnsaved(socket, error);
        return;
    }
    // A 204 has no body, so response() sends no Content-Type and no Content-Length.
    respond(socket, 204, std::nullopt);
}

std::optional<TokenRegistry::Grant> CaptionService::authorize(QTcpSocket* socket, const HttpRequest& request)
{
    // Every refusal is 401 with "WWW-Authenticate: Bearer". Only an expired token is told apart,
    // as SESSION_EXPIRED.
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
    // Dereferenced on the assumption that a token in the valid state always has a grant.
    auto grant = tokens_.lookup(text);
    // A user removed from the users file since the login is no one's account any more.
    if (!users_.find(grant->userId)) {
        respondError(socket, 401, "UNAUTHORIZED", "WWW-Authenticate: Bearer\r\n");
        return std::nullopt;
    }
    return grant;
}

void CaptionService::upgrade(QTcpSocket* socket, const HttpRequest& request)
{
    // The version header must be exactly "13".
    if (request.header("sec-websocket-version") != "13") {
        respondError(socket, 426, "UNSUPPORTED_WEBSOCKET_VERSION", "Sec-WebSocket-Version: 13\r\n");
        return;
    }
    const QByteArray key = request.header("sec-websocket-key");
    // The key must be base64 that decodes to exactly 16 bytes. The accept key is then computed
    // from the header as received.
    const auto decodedKey = QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
    if (!decodedKey || decodedKey.decoded.size() != 16 || !listsToken(request.header("connection"), "upgrade")) {
        respondError(socket, 400, "INVALID_HANDSHAKE");
        return;
    }
    // The handshake is checked before the token, so a malformed handshake gets 400 even without
    // credentials.
    const auto grant = authorize(socket, request);
    if (!grant) {
        return;
    }
    if (liveSessions_ >= config_.maximumSessions) {
        respond(
            socket, 503,
            json{{"code", "TOO_MANY_SESSIONS"},
                 {"message", QStringLiteral("the service runs as many live sessions as it may (%1); try again later")
                                 .arg(config_.maximumSessions)
                                 .toStdString()}},
            retryAfter(5));
        return;
    }
    // From here on the socket belongs to the WebSocket channel.
    disconnect(socket, nullptr, this, nullptr);
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    delete socket->findChild<QTimer*>(QStringLiteral("requestTimer"), Qt::FindDirectChildrenOnly);
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                  WebSocketChannel::acceptKey(key) + "\r\n\r\n");

    // readAll() hands over bytes the client already sent after its handshake.
    auto* channel = new WebSocketChannel(socket, LiveConnection::maximumIncomingMessageBytes, socket->readAll(),
                                         config_.closeWait, this);
    LiveConnection::Context context{&users_, &tokens_, translator_, [this] { return makeRecognizer(); },
                                    // A script costs next to nothing: a thread would only add its
                                    // wake-up time to every frame.
                                    script_ ? nullptr : recognizerThreads_, config_.closeGrace, config_.startTimeout,
                                    config_.idleTimeout};
    // The connection is a child of the channel, so deleting the channel, as the destructor does,
    // deletes the connection too.
    auto* connection = new LiveConnection(*channel, grant->token, grant->userId, std::move(context), channel);
    connect(channel, &WebSocketChannel::textReceived, connection, &LiveConnection::receiveText);
    connect(channel, &WebSocketChannel::binaryReceived, connection, &LiveConnection::receiveBinary);
    connect(channel, &WebSocketChannel::closed, connection, &LiveConnection::channelClosed);
    // Counted once the session exists and uncounted when it finishes. The last one to finish
    // during a shutdown completes it at once.
    ++liveSessions_;
    connect(connection, &LiveConnection::finished, this, [this] {
        if (--liveSessions_ == 0 && shuttingDown_) {
            finishShutDown();
        }
    });
    connect(connection, &LiveConnection::audioReceived, this, &CaptionService::liveAudioReceived);
    channel->start();
}

std::unique_ptr<SpeechRecognizer> CaptionService::makeRecognizer() const
{
    // Called once per session, so each session gets a recognizer of its own.
    if (script_) {
        return std::make_unique<ScriptRecognizer>(*script_);
    }
    return std::make_unique<PocketsphinxRecognizer>(config_.modelDirectory);
}

// Every answer carries "Connection: close" and "Cache-Control: no-store". For example, a 404 with
// {"code":"NOT_FOUND"} gets "Content-Type: application/json" and "Content-Length: 20".
QByteArray CaptionService::response(int status, const std::optional<json>& body, const QByteArray& extraHeaders)
{
    const QByteArray content = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (body) {
        head += "Content-Type: application/json\r\n";
    }
    if (status != 204) {
        head += "Content-Length: " + QByteArray::number(content.size()) + "\r\n";
    }
    // Each extra header has to end with "\r\n", as every caller's does.
    head += extraHeaders;
    head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    return head + content;
}

void CaptionService::respond(QTcpSocket* socket, int status, const std::optional<json>& body,
                             const QByteArray& extraHeaders)
{
    socket->write(response(status, body, extraHeaders));
    // Closes after the written answer has been sent; the deleteLater connection from accept() then
    // frees the socket.
    socket->disconnectFromHost();
}

void CaptionService::respondError(QTcpSocket* socket, int status, const char* code, const QByteArray& extraHeaders)
{
    respond(socket, status, json{{"code", code}}, extraHeaders);
}

void CaptionService::respondUnsaved(QTcpSocket* socket, const ServiceState::WriteError& error)
{
    // The details (the file, SQLite's words) are for whoever runs the service, not for clients.
    std::fprintf(stderr, "vexa-caption-service: %s\n", error.what());
    // Answered with 503 and a five-second Retry-After.
    respond(socket, 503,
            json{{"code", "STATE_NOT_SAVED"},
                 {"message", "the service cannot save its state right now; nothing was changed, try again later"}},
            retryAfter(5));
}

} // namespace vexa::service
