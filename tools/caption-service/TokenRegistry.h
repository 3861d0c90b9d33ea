#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace vexa::service {

// The bearer tokens the service has handed out, each for one user until it expires or is logged
// out. Tokens are random and opaque; they live only in memory, so a restart signs everyone out.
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

    Grant issue(const QString& userId);
    State state(const QString& token) const;
    // The grant of a valid token, or none (expired or unknown).
    std::optional<Grant> lookup(const QString& token) const;
    // Logs a token out; false if it was not valid.
    bool revoke(const QString& token);
    std::int64_t now() const { return clock_(); }

private:
    void forgetExpired();

    std::chrono::seconds lifetime_;
    Clock clock_;
    QHash<QString, Grant> grants_;
};

} // namespace vexa::service
