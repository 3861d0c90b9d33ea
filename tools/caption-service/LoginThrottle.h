#pragma once

#include "TokenRegistry.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>

namespace vexa::service {

// Counts failed logins per user name and per peer address over a sliding window and says when the
// next attempt may be made. Attempts beyond the limit are refused before any password is hashed,
// so guessing costs the service nothing and cannot crowd out the users who sign in correctly. An
// attempt whose password is still being checked counts as a failure until it is known, so that
// guesses sent all at once cannot overrun the limit while the first of them are hashed.
class LoginThrottle {
public:
    struct Limits {
        // Failed logins within `window` after which further attempts wait.
        int perUser = 5;
        int perAddress = 20;
        std::chrono::seconds window{60};
    };

    // `clock` gives Unix seconds (the service's clock).
    LoginThrottle(Limits limits, TokenRegistry::Clock clock);

    // Seconds until an attempt for `username` from `address` may be made; 0 when it may be made now.
    std::int64_t retryAfter(const QString& username, const QString& address) const;
    // A password check for `username` from `address` has begun; it ends with recordFailure() or
    // recordSuccess().
    void recordAttempt(const QString& username, const QString& address);
    void recordFailure(const QString& username, const QString& address);
    // A correct password clears the name's failures (not the address's).
    void recordSuccess(const QString& username, const QString& address);

private:
    using Failures = QHash<QString, std::deque<std::int64_t>>;
    using Pending = QHash<QString, int>;

    std::int64_t wait(const Failures& failures, const Pending& pending, const QString& key, int limit,
                      std::int64_t now) const;
    void record(Failures& failures, const QString& key, int limit, std::int64_t now);
    void finishAttempt(const QString& username, const QString& address);

    Limits limits_;
    TokenRegistry::Clock clock_;
    Failures byUser_;
    Failures byAddress_;
    // Checks under way; few, since the service bounds the logins it checks at once.
    Pending pendingByUser_;
    Pending pendingByAddress_;
};

} // namespace vexa::service
