/*
 * Holds the wire details of the live captioning connection. It derives the WebSocket endpoint from
 * the account API base and builds the authorised handshake request and the start message. It also
 * reads incoming JSON: parse checks size and object shape, and the field readers return none for a
 * missing or ill-typed value, which errorKey maps to a fallback key.
 */
#include "session/LiveProtocol.h"

#include "session/ClientFailure.h"
#include "session/SessionKeys.h"

#include <cmath>

namespace vexa {

std::optional<QUrl> LiveProtocol::endpoint(const QUrl& accountApiBase)
{
    if (!accountApiBase.isValid() || accountApiBase.isRelative() || accountApiBase.host().isEmpty()) {
        return std::nullopt;
    }
    QUrl url = accountApiBase;
    QString path = url.path();
    // The slash keeps the last path segment: "/v1" and "/v1/" both become "/v1/live", where
    // appending directly would give "/v1live".
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    url.setPath(path + QStringLiteral("live"));
    // Only https maps to wss; any other scheme, http included, becomes plain ws.
    url.setScheme(accountApiBase.scheme() == QStringLiteral("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setQuery(QString());
    url.setFragment(QString());
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

QNetworkRequest LiveProtocol::handshakeRequest(const QUrl& endpoint, const QString& token)
{
    QNetworkRequest request(endpoint);
    request.setTransferTimeout(int(std::chrono::duration_cast<std::chrono::milliseconds>(handshakeTimeout).count()));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return request;
}

QByteArray LiveProtocol::startMessage(const QStringList& targets, TranslationMode mode)
{
    // Starting from an explicit array makes an empty target list serialise as [] rather than null.
    nlohmann::json codes = nlohmann::json::array();
    for (const QString& target : targets) {
        codes.push_back(target.toStdString());
    }
    const nlohmann::json message{
        {"type", "start"},
        {"targets", std::move(codes)},
        {"translationMode", mode.rawValue().toStdString()},
    };
    return QByteArray::fromStdString(message.dump());
}

std::optional<nlohmann::json> LiveProtocol::parse(const QByteArray& payload)
{
    // The size check comes before parsing, so an oversized payload is never parsed; malformed JSON
    // makes nlohmann::json::parse throw.
    if (payload.size() > maximumMessageBytes) {
        throw ClientFailure::protocolError();
    }
    nlohmann::json value = nlohmann::json::parse(payload.cbegin(), payload.cend());
    if (!value.is_object()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> LiveProtocol::nonnegativeInteger(const nlohmann::json& value)
{
    // nlohmann counts unsigned values as integers too, so the signed branch excludes them and the
    // unsigned branch checks them against INT64_MAX.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const auto number = value.get<std::int64_t>();
        return number >= 0 ? std::optional(number) : std::nullopt;
    }
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 itself is the first double past the signed 64-bit range.
        constexpr double limit = 9223372036854775808.0;
        // Only whole, finite values pass: 3.0 gives 3, while 3.5 and 1e19 give none, which keeps
        // the cast within range.
        if (!std::isfinite(number) || number < 0 || number >= limit || std::trunc(number) != number) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::optional<QString> LiveProtocol::string(const nlohmann::json& object, const char* name)
{
    const auto member = object.find(name);
    if (member == object.end() || !member->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(member->get_ref<const std::string&>());
}

QString LiveProtocol::errorKey(const nlohmann::json& errorMessage)
{
    const std::optional<QString> code = string(errorMessage, "code");
    // A missing or non-string code is an empty optional, which equals neither constant and falls
    // through to connectionFailed like any unknown code.
    if (code == QStringLiteral("QUOTA_EXCEEDED")) {
        return vexa::errorKey::quotaExceeded;
    }
    if (code == QStringLiteral("SESSION_EXPIRED")) {
        return vexa::errorKey::sessionExpired;
    }
    return vexa::errorKey::connectionFailed;
}

} // namespace vexa
