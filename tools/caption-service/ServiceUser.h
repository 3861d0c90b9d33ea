#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace vexa::service {

// One account of the service: who it is, what checks its password, and its minute quota.
struct ServiceUser {
    struct Membership {
        QString plan;
        QString status;
        std::optional<std::int64_t> expiresAt;
    };

    QString id;
    QString username;
    std::optional<QString> nickname;
    // A PasswordHash string; the password itself is never kept.
    QString passwordHash;
    std::int64_t limitMinutes = 0;
    // Audio received on live sessions, in seconds (fractional: frames may be short).
    double usedSeconds = 0;
    std::optional<Membership> membership;

    bool quotaExhausted() const { return usedSeconds >= double(limitMinutes) * 60.0; }
    // Whole minutes left, never negative.
    std::int64_t remainingMinutes() const;
};

} // namespace vexa::service
