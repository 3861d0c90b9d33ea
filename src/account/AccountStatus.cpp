/*
 * Reads and writes the account status object. It nests a user, a quota and an optional membership,
 * and each of them is parsed by its own record type. decode first parses UTF-8 text into an
 * object.
 */
#include "account/AccountStatus.h"

#include "account/AccountJson.h"

namespace vexa {

AccountStatus AccountStatus::fromJson(const nlohmann::json& value)
{
    const nlohmann::json& object = accountjson::object(value, "status");
    std::optional<AccountMembership> membership;
    // An absent or null membership leaves the optional empty. A membership that is present must
    // still be a valid object, or the whole status fails.
    if (const nlohmann::json* member = accountjson::optionalObject(object, "membership")) {
        membership = AccountMembership::fromJson(*member);
    }
    // The members are initialized in the order listed, so the user is read first, followed by the
    // two timestamps, the quota and then the moved membership.
    return AccountStatus{
        AccountUser::fromJson(accountjson::requiredObject(object, "user")),
        accountjson::requiredInteger(object, "expiresAt"),
        accountjson::requiredInteger(object, "serverTime"),
        AccountQuota::fromJson(accountjson::requiredObject(object, "quota")),
        std::move(membership),
    };
}

nlohmann::json AccountStatus::toJson() const
{
    nlohmann::json object{
        {"user", user.toJson()}, {"expiresAt", expiresAt}, {"serverTime", serverTime}, {"quota", quota.toJson()}};
    if (membership) {
        object["membership"] = membership->toJson();
    }
    return object;
}

AccountStatus AccountStatus::decode(const QByteArray& text)
{
    return fromJson(accountjson::parseObject(text));
}

} // namespace vexa
