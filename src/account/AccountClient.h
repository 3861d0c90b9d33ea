#pragma once

#include "account/AccountSession.h"
#include "account/AccountStatus.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

namespace vexa {

// The account service's HTTP API: log in, fetch the account status, log out. Every call is
// independent; the client only holds the connection pool. GUI thread (the thread that created it).
//
// Failures: `AccountError` for what the client detects itself (see there), `AccountTransportError`
// for the HTTP stack's own failures, `nlohmann::json::exception` for a 2xx body that does not decode.
//
// Credentials (a password or a bearer token) travel only over https, or over plain http to a loopback
// host (a local service on this machine); any other base is refused before anything is sent. An
// answer larger than `maximumResponseBytes` is `AccountError::unavailable`.
class AccountClient {
public:
    // How long a request may go without any data moving before it fails.
    static constexpr std::chrono::milliseconds requestTimeout = std::chrono::seconds(60);
    // Largest answer accepted. The records are a few hundred bytes; anything near this size is not
    // the account service, and reading it whole would only cost memory.
    static constexpr qint64 maximumResponseBytes = 1 << 20;
    // Fixed path of the API below the service's origin; the operations' paths are relative to it.
    static const QString apiPath;

    // The account API of this build (scheme, host and port fixed at build time).
    AccountClient();
    // `origin` is the scheme, host and port of the service (an optional path prefix is kept).
    explicit AccountClient(const QUrl& origin, std::chrono::milliseconds timeout = requestTimeout);
    ~AccountClient();
    AccountClient(const AccountClient&) = delete;
    AccountClient& operator=(const AccountClient&) = delete;

    // The origin given to this build, and the API base below it with its trailing slash.
    static QUrl buildOrigin();
    QUrl baseUrl() const { return base_; }

    // Whether a request to `url` may carry a password or a bearer token: https, or http to a
    // loopback host. The live session applies the same rule to its WebSocket (wss / ws).
    static bool mayCarryCredentials(const QUrl& url);

    QCoro::Task<AccountSession> login(QString username, QString password);
    QCoro::Task<AccountStatus> status(QString token);
    // Succeeds on any 2xx; every other answer, 401 and 403 included, is `unavailable`.
    QCoro::Task<> logout(QString token);

private:
    struct Response {
        // None when the answer was not an HTTP response.
        std::optional<int> status;
        QByteArray body;
    };

    QNetworkRequest request(const QString& path) const;
    QNetworkRequest authorizedRequest(const QString& path, const QString& token) const;
    // Sends and waits for the whole body; transport failures raise `AccountTransportError`.
    QCoro::Task<Response> exchange(QNetworkRequest request, QByteArray method, std::optional<QByteArray> body);
    // The shared handling of login and status: the body of a 2xx answer.
    static QByteArray successBody(const Response& response);

    QUrl base_;
    std::chrono::milliseconds timeout_;
    std::unique_ptr<QNetworkAccessManager> network_;
};

} // namespace vexa
