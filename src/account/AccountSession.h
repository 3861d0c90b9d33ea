#pragma once

#include "account/AccountUser.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace vexa {

// What a successful login returns; the only account record that is kept between runs, and only in
// the secret store.
struct AccountSession {
    // Bearer token for every authenticated request and for the live session.
    QString token;
    // Passed on as received, never interpreted.
    std::int64_t expiresAt = 0;
    AccountUser user;

    // Raises `nlohmann::json::exception` when a required member is missing or mistyped.
    static AccountSession fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;

    // The same, over UTF-8 JSON text; parsing errors are `nlohmann::json::exception` too.
    static AccountSession decode(const QByteArray& text);
    QByteArray encode() const;

    bool operator==(const AccountSession&) const = default;
};

} // namespace vexa
