#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace vexa::service {

class ServiceState;

// The bearer tokens the service has handed out, each for one user until it expires or is logged
// out. Tokens are random and opaque; only their SHA-256 digests are kept, in memory and, with a
// ServiceState, on disk, so a restart keeps everyone signed in without the tokens being stored.
class TokenRegistry {
public:
    // Seconds since the Unix epoch; tests pass their own.
    using Clock = std::function<std::int64_t()>;

    struct Grant {
        QString token;
        QString userId;
        // Unix seconds after which the token is refused.
        std::int64_t expiresAt = 0;
    };

    enum class State { valid, expired, unknown };

    TokenRegistry(std::chrono::seconds lifetime, Clock clock);

    static Clock systemClock();

    // Keeps the grants in `state` from now on, taking over those it already holds; `state` must
    // outlive the registry.
    void persistIn(ServiceState& state);

    // With a ServiceState, issue() and revoke() change nothing unless the change is on disk;
    // they throw ServiceState::WriteError otherwise.
    Grant issue(const QString& userId);
    State state(const QString& token) const;
    // The grant of a valid token, or none (expired or unknown).
    std::optional<Grant> lookup(const QString& token) const;
    // Logs a token out; false if it was not valid.
    bool revoke(const QString& token);
    std::int64_t now() const { return clock_(); }

private:
    struct Entry {
        QString userId;
        std::int64_t expiresAt = 0;
    };

    void forgetExpired();

    std::chrono::seconds lifetime_;
    Clock clock_;
    // By the token's SHA-256 digest.
    QHash<QByteArray, Entry> grants_;
    ServiceState* state_ = nullptr;
};

} // namespace vexa::service
