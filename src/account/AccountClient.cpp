#include "account/AccountClient.h"

#include "account/AccountError.h"
#include "account/AccountJson.h"
#include "account/AccountTransportError.h"

#include "support/DeleteLater.h"
#include "vexa/BuildSettings.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroNetworkReply>

#include <algorithm>
#include <memory>

namespace vexa {
namespace {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A header value must not be able to end the header: a token with a line break (or any other control
// character) would let its text add headers of its own.
bool isHeaderSafe(const QString& value)
{
    return std::none_of(value.begin(), value.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

} // namespace

const QString AccountClient::apiPath = QStringLiteral("/vexa/api/subtitle/");

AccountClient::AccountClient() : AccountClient(buildOrigin()) {}

AccountClient::AccountClient(const QUrl& origin, std::chrono::milliseconds timeout)
    : timeout_(timeout), network_(std::make_unique<QNetworkAccessManager>())
{
    QString text = origin.toString(QUrl::FullyEncoded);
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    base_ = QUrl(text + apiPath, QUrl::StrictMode);
}

AccountClient::~AccountClient() = default;

QUrl AccountClient::buildOrigin()
{
    return QUrl(QString::fromUtf8(build::accountApiBase));
}

bool AccountClient::mayCarryCredentials(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) {
        return true;
    }
    return (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) && isLoopbackHost(url.host());
}

QNetworkRequest AccountClient::request(const QString& path) const
{
    const QUrl url = base_.resolved(QUrl(path));
    if (!mayCarryCredentials(url)) {
        throw AccountError::unavailable("refusing to send credentials to " +
                                        url.toString(QUrl::RemoveUserInfo).toStdString() +
                                        " (https is required unless the service is on this machine)");
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(timeout_.count()));
    // Nothing but what the API defines goes out: no cookies kept or sent, and a redirect is an answer
    // like any other instead of a reason to send the credentials somewhere else.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QNetworkRequest AccountClient::authorizedRequest(const QString& path, const QString& token) const
{
    if (!isHeaderSafe(token)) {
        throw AccountError::unavailable("the session token cannot be sent as a header");
    }
    QNetworkRequest prepared = request(path);
    prepared.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return prepared;
}

QCoro::Task<AccountClient::Response> AccountClient::exchange(QNetworkRequest request, QByteArray method,
                                                             std::optional<QByteArray> body)
{
    std::unique_ptr<QNetworkReply, DeleteLater> reply;
    if (body) {
        reply.reset(network_->sendCustomRequest(request, method, *body));
    } else {
        reply.reset(network_->sendCustomRequest(request, method));
    }
    // Stop reading an answer that grows beyond any record, before it is held in memory whole.
    const auto tooLarge = std::make_shared<bool>(false);
    QNetworkReply* const watched = reply.get();
    QObject::connect(watched, &QNetworkReply::downloadProgress, watched,
                     [watched, tooLarge](qint64 received, qint64 total) {
                         if (received > maximumResponseBytes || total > maximumResponseBytes) {
                             *tooLarge = true;
                             watched->abort();
                         }
                     });
    co_await reply.get();

    if (*tooLarge) {
        throw AccountError::unavailable("the answer is larger than " + std::to_string(maximumResponseBytes) + " bytes");
    }
    const QNetworkReply::NetworkError error = reply->error();
    // Codes below the content range are the stack's own: connection, timeout, TLS, proxy. Codes above
    // it only restate an HTTP status, which is judged below.
    if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) {
        throw AccountTransportError(error, reply->errorString());
    }
    Response response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        response.status = status.toInt();
        response.body = reply->readAll();
    }
    co_return response;
}

QByteArray AccountClient::successBody(const Response& response)
{
    if (!response.status) {
        throw AccountError::unavailable("the answer is not an HTTP response");
    }
    const int status = *response.status;
    if (status == 401 || status == 403) {
        throw AccountError::unauthorized("HTTP status " + std::to_string(status));
    }
    if (!isSuccess(status)) {
        throw AccountError::unavailable("HTTP status " + std::to_string(status));
    }
    return response.body;
}

QCoro::Task<AccountSession> AccountClient::login(QString username, QString password)
{
    QNetworkRequest prepared = request(QStringLiteral("account/login"));
    prepared.setRawHeader("Content-Type", "application/json");
    // Sent exactly as typed: the model has already refused empty fields, nothing is trimmed here.
    const QByteArray body = accountjson::dump(
        nlohmann::json{{"username", accountjson::utf8(username)}, {"password", accountjson::utf8(password)}});
    const Response response = co_await exchange(std::move(prepared), "POST", body);
    co_return AccountSession::decode(successBody(response));
}

QCoro::Task<AccountStatus> AccountClient::status(QString token)
{
    QNetworkRequest prepared = authorizedRequest(QStringLiteral("account/me"), token);
    const Response response = co_await exchange(std::move(prepared), "GET", std::nullopt);
    co_return AccountStatus::decode(successBody(response));
}

QCoro::Task<> AccountClient::logout(QString token)
{
    QNetworkRequest prepared = authorizedRequest(QStringLiteral("account/logout"), token);
    const Response response = co_await exchange(std::move(prepared), "POST", std::nullopt);
    // Logout has its own rule: only a 2xx counts, and a refusal is not "unauthorized" — the caller
    // simply stays signed in.
    if (!response.status || !isSuccess(*response.status)) {
        throw AccountError::unavailable(response.status ? "HTTP status " + std::to_string(*response.status)
                                                        : std::string("the answer is not an HTTP response"));
    }
}

} // namespace vexa
