#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace vexa {

// The membership plan, in the service's own words.
struct AccountMembership {
    QString plan;
    std::optional<std::int64_t> expiresAt;
    QString status;

    // Raises `nlohmann::json::exception` when a required member is missing or mistyped.
    static AccountMembership fromJson(const nlohmann::json& value);
    // An absent expiry is left out, never written as null.
    nlohmann::json toJson() const;

    bool operator==(const AccountMembership&) const = default;
};

} // namespace vexa
