#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace vexa {

// The account's minute quota.
struct AccountQuota {
    // Seconds already used; the service may send a fraction.
    double usedSeconds = 0;
    std::int64_t limitMinutes = 0;
    std::int64_t remainingMinutes = 0;

    // Raises `nlohmann::json::exception` when a member is missing or mistyped.
    static AccountQuota fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;

    bool operator==(const AccountQuota&) const = default;
};

} // namespace vexa
