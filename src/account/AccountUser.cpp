/*
 * Converts the signed-in user to and from JSON. The id and username are required strings, and the
 * nickname is optional.
 */
#include "account/AccountUser.h"

#include "account/AccountJson.h"

namespace vexa {

AccountUser AccountUser::fromJson(const nlohmann::json& value)
{
    const nlohmann::json& object = accountjson::object(value, "user");
    return AccountUser{
        accountjson::requiredString(object, "id"),
        accountjson::requiredString(object, "username"),
        accountjson::optionalString(object, "nickname"),
    };
}

nlohmann::json AccountUser::toJson() const
{
    nlohmann::json object{{"id", accountjson::utf8(id)}, {"username", accountjson::utf8(username)}};
    // A null nickname and an absent one both come back out as absent, so null never reappears in
    // the output.
    if (nickname) {
        object["nickname"] = accountjson::utf8(*nickname);
    }
    return object;
}

} // namespace vexa
