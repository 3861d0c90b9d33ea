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
// so guessing costs the service nothing and cannot crowd out the users who sign in correctly.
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
    void recordFailure(const QString& username, const QString& address);
    // A correct password clears the name's failures (not the address's).
    void recordSuccess(const QString& username);

private:
    using Failures = QHash<QString, std::deque<std::int64_t>>;

    std::int64_t wait(const Failures& failures, const QString& key, int limit, std::int64_t now) const;
    void record(Failures& failures, const QString& key, int limit, std::int64_t now);

    Limits limits_;
    TokenRegistry::Clock clock_;
    Failures byUser_;
    Failures byAddress_;
};

} // namespace vexa::service
