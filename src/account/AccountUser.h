#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace vexa {

// The signed-in user as the account service describes it.
struct AccountUser {
    // The service's user identifier, kept as text.
    QString id;
    QString username;
    std::optional<QString> nickname;

    // Raises `nlohmann::json::exception` when a required member is missing or mistyped.
    static AccountUser fromJson(const nlohmann::json& value);
    // An absent nickname is left out, never written as null.
    nlohmann::json toJson() const;

    bool operator==(const AccountUser&) const = default;
};

} // namespace vexa
