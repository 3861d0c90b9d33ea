/*
 * Keeps bearer tokens only as SHA-256 digests in a hash, mirrored to a ServiceState once persistIn
 * has attached one. issue and revoke write to disk before they change memory, so a throw leaves
 * both unchanged. state and lookup read memory only. Expired grants are pruned when the state is
 * attached and on each issue.
 */
#include "TokenRegistry.h"

#include "ServiceError.h"
#include "ServiceState.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>

#include <openssl/rand.h>

#include <cstdio>

namespace vexa::service {

namespace {

constexpr int tokenBytes = 32;

QString randomToken()
{
    QByteArray bytes(tokenBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), tokenBytes) != 1) {
        throw ServiceError("no random bytes for a token");
    }
    // Worked example: 32 random bytes make 44 Base64 characters, one of them '=' padding, which is
    // dropped, giving a 43-character URL-safe token.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray digest(const QString& token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

} // namespace

TokenRegistry::TokenRegistry(std::chrono::seconds lifetime, Clock clock) : lifetime_(lifetime), clock_(std::move(clock))
{
}

TokenRegistry::Clock TokenRegistry::systemClock()
{
    return [] { return QDateTime::currentSecsSinceEpoch(); };
}

void TokenRegistry::persistIn(ServiceState& state)
{
    state_ = &state;
    // Grants read from disk, expired ones included, are pruned right after by forgetExpired.
    for (const ServiceState::Grant& grant : state.grants()) {
        grants_.insert(grant.tokenDigest, Entry{grant.userId, grant.expiresAt});
    }
    forgetExpired();
}

TokenRegistry::Grant TokenRegistry::issue(const QString& userId)
{
    forgetExpired();
    Grant grant{randomToken(), userId, clock_() + lifetime_.count()};
    const QByteArray key = digest(grant.token);
    // On disk first: a token the client holds must not be unknown after a restart.
    if (state_) {
        state_->saveGrant({key, userId, grant.expiresAt});
    }
    grants_.insert(key, Entry{userId, grant.expiresAt});
    return grant;
}

TokenRegistry::State TokenRegistry::state(const QString& token) const
{
    const auto it = grants_.constFind(digest(token));
    if (it == grants_.constEnd()) {
        return State::unknown;
    }
    // A token is valid only strictly before expiresAt. With expiresAt 4600 it is valid at 4599 and
    // expired at 4600, which matches the now >= expiresAt test in forgetExpired.
    return clock_() < it->expiresAt ? State::valid : State::expired;
}

std::optional<TokenRegistry::Grant> TokenRegistry::lookup(const QString& token) const
{
    if (state(token) != State::valid) {
        return std::nullopt;
    }
    // state() has just found this key, so value() returns the stored entry here, not a default
    // one.
    const Entry entry = grants_.value(digest(token));
    return Grant{token, entry.userId, entry.expiresAt};
}

bool TokenRegistry::revoke(const QString& token)
{
    const bool wasValid = state(token) == State::valid;
    const QByteArray key = digest(token);
    // On disk first: a logout that is confirmed must not come undone with a restart.
    if (grants_.contains(key) && state_) {
        state_->removeGrant(key);
    }
    grants_.remove(key);
    return wasValid;
}

void TokenRegistry::forgetExpired()
{
    const std::int64_t now = clock_();
    if (grants_.removeIf([now](const QHash<QByteArray, Entry>::iterator it) { return now >= it->expiresAt; }) > 0 &&
        state_) {
        // Only tidying: an expired grant left on disk is refused and dropped at the next start.
        try {
            state_->removeGrantsExpiredAt(now);
        } catch (const ServiceState::WriteError& error) {
            std::fprintf(stderr, "vexa-caption-service: %s\n", error.what());
        }
    }
}

} // namespace vexa::service
