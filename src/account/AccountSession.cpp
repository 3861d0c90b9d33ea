/*
 * Converts the login session to and from JSON, either as a value tree or as UTF-8 text. decode
 * parses and then reads; encode writes and then dumps compact text. The nested user goes through
 * AccountUser's own converters.
 */
#include "account/AccountSession.h"

#include "account/AccountJson.h"

namespace vexa {

AccountSession AccountSession::fromJson(const nlohmann::json& value)
{
    const nlohmann::json& object = accountjson::object(value, "session");
    return AccountSession{
        accountjson::requiredString(object, "token"),
        accountjson::requiredInteger(object, "expiresAt"),
        AccountUser::fromJson(accountjson::requiredObject(object, "user")),
    };
}

nlohmann::json AccountSession::toJson() const
{
    return nlohmann::json{{"token", accountjson::utf8(token)}, {"expiresAt", expiresAt}, {"user", user.toJson()}};
}

AccountSession AccountSession::decode(const QByteArray& text)
{
    // Text that is not a JSON object fails inside parseObject, before any member is read.
    return fromJson(accountjson::parseObject(text));
}

QByteArray AccountSession::encode() const
{
    return accountjson::dump(toJson());
}

} // namespace vexa
