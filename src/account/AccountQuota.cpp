/*
 * Converts the quota record to and from a JSON object. All three members are required, and the
 * used seconds are read as any number so that a fraction survives.
 */
#include "account/AccountQuota.h"

#include "account/AccountJson.h"

namespace vexa {

AccountQuota AccountQuota::fromJson(const nlohmann::json& value)
{
    const nlohmann::json& object = accountjson::object(value, "quota");
    return AccountQuota{
        accountjson::requiredNumber(object, "usedSeconds"),
        accountjson::requiredInteger(object, "limitMinutes"),
        accountjson::requiredInteger(object, "remainingMinutes"),
    };
}

nlohmann::json AccountQuota::toJson() const
{
    // The minute counts are written as JSON integers, so fromJson reads this output back as an
    // equal record.
    return nlohmann::json{
        {"usedSeconds", usedSeconds}, {"limitMinutes", limitMinutes}, {"remainingMinutes", remainingMinutes}};
}

} // namespace vexa
