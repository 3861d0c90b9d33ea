#include "TokenRegistry.h"

#include "ServiceError.h"

#include <QByteArray>
#include <QDateTime>

#include <openssl/rand.h>

namespace vexa::service {

namespace {

constexpr int tokenBytes = 32;

QString randomToken()
{
    QByteArray bytes(tokenBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), tokenBytes) != 1) {
        throw ServiceError("no random bytes for a token");
    }
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

TokenRegistry::TokenRegistry(std::chrono::seconds lifetime, Clock clock) : lifetime_(lifetime), clock_(std::move(clock))
{
}

TokenRegistry::Clock TokenRegistry::systemClock()
{
    return [] { return QDateTime::currentSecsSinceEpoch(); };
}

TokenRegistry::Grant TokenRegistry::issue(const QString& userId)
{
    forgetExpired();
    Grant grant{randomToken(), userId, clock_() + lifetime_.count()};
    grants_.insert(grant.token, grant);
    return grant;
}

TokenRegistry::State TokenRegistry::state(const QString& token) const
{
    const auto it = grants_.constFind(token);
    if (it == grants_.constEnd()) {
        return State::unknown;
    }
    return clock_() < it->expiresAt ? State::valid : State::expired;
}

std::optional<TokenRegistry::Grant> TokenRegistry::lookup(const QString& token) const
{
    if (state(token) != State::valid) {
        return std::nullopt;
    }
    return grants_.value(token);
}

bool TokenRegistry::revoke(const QString& token)
{
    const bool wasValid = state(token) == State::valid;
    grants_.remove(token);
    return wasValid;
}

void TokenRegistry::forgetExpired()
{
    const std::int64_t now = clock_();
    grants_.removeIf([now](const QHash<QString, Grant>::iterator it) { return now >= it->expiresAt; });
}

} // namespace vexa::service
