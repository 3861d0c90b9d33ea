/*
 * Converts a membership record to and from its JSON object, reading through the strict accountjson
 * readers, so a missing or mistyped required member raises the library's exception.
 */
#include "account/AccountMembership.h"

#include "account/AccountJson.h"

namespace vexa {

AccountMembership AccountMembership::fromJson(const nlohmann::json& value)
{
    const nlohmann::json& object = accountjson::object(value, "membership");
    return AccountMembership{
        accountjson::requiredString(object, "plan"),
        accountjson::optionalInteger(object, "expiresAt"),
        accountjson::requiredString(object, "status"),
    };
}

nlohmann::json AccountMembership::toJson() const
{
    nlohmann::json object{{"plan", accountjson::utf8(plan)}, {"status", accountjson::utf8(status)}};
    // Leaving the key out means fromJson reads it back as none.
    if (expiresAt) {
        object["expiresAt"] = *expiresAt;
    }
    return object;
}

} // namespace vexa
