#pragma once

#include "account/AccountMembership.h"
#include "account/AccountQuota.h"
#include "account/AccountUser.h"

#include <QByteArray>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace vexa {

// The status of the signed-in account: who, until when, and how many minutes are left. Timestamps
// are carried exactly as the service sent them.
struct AccountStatus {
    AccountUser user;
    std::int64_t expiresAt = 0;
    std::int64_t serverTime = 0;
    AccountQuota quota;
    std::optional<AccountMembership> membership;

    // Raises `nlohmann::json::exception` when a required member is missing or mistyped.
    static AccountStatus fromJson(const nlohmann::json& value);
    // An absent membership is left out, never written as null.
    nlohmann::json toJson() const;

    static AccountStatus decode(const QByteArray& text);

    bool operator==(const AccountStatus&) const = default;
};

} // namespace vexa
