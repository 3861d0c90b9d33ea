/*
 * Reads the account service's JSON with nlohmann::json and reports every problem as that library's
 * own exceptions: out_of_range 403 for a missing member, type_error 302 for a mistyped one, each
 * naming the key. Absent members and JSON null are treated alike throughout. Required readers
 * throw when the member is missing, while optional readers return empty. Both kinds throw when a
 * present value has the wrong type.
 */
#include "account/AccountJson.h"

#include <cmath>
#include <limits>
#include <string>

namespace vexa::accountjson {
namespace {

using json = nlohmann::json;

// Always throws, and passes the offending value as the error's context.
[[noreturn]] void mistyped(const json& value, const char* key, const char* expected)
{
    throw json::type_error::create(302, std::string("member \"") + key + "\" must be " + expected, &value);
}

// The member, or null when it is absent or JSON null.
const json* member(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// Because null counts as missing, a required member set to null fails with out_of_range rather
// than a type error.
const json& required(const json& object, const char* key)
{
    const json* value = member(object, key);
    if (!value) {
        throw json::out_of_range::create(403, std::string("required member \"") + key + "\" is missing", &object);
    }
    return *value;
}

QString readString(const json& value, const char* key)
{
    if (!value.is_string()) {
        mistyped(value, key, "a string");
    }
    return QString::fromStdString(value.get_ref<const std::string&>());
}

std::int64_t readInteger(const json& value, const char* key)
{
    // Signed integers pass unchanged. An unsigned value passes only up to the int64 maximum, so
    // 9223372036854775808 is refused.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(unsignedValue);
        }
    } else if (value.is_number_float()) {
        // 2^63 is exactly representable; everything strictly below it fits.
        const double number = value.get<double>();
        constexpr double limit = 9223372036854775808.0;
        // A float counts only if it is whole and in range: 3.0 gives 3, while 3.5, NaN and
        // infinity fall through to the type error.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -limit && number < limit) {
            return static_cast<std::int64_t>(number);
        }
    }
    mistyped(value, key, "a signed 64-bit integer");
}

} // namespace

json parseObject(const QByteArray& text)
{
    json document = json::parse(text.begin(), text.end());
    // A top-level array, string or number is refused with a type error that names "the document".
    object(document, "the document");
    return document;
}

QByteArray dump(const json& value)
{
    const std::string text = value.dump();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

const json& object(const json& value, const char* what)
{
    if (!value.is_object()) {
        mistyped(value, what, "an object");
    }
    return value;
}

const json& requiredObject(const json& object, const char* key)
{
    return accountjson::object(required(object, key), key);
}

const json* optionalObject(const json& object, const char* key)
{
    const json* value = member(object, key);
    // A present member that is not an object throws instead of reading as absent.
    return value ? &accountjson::object(*value, key) : nullptr;
}

QString requiredString(const json& object, const char* key)
{
    return readString(required(object, key), key);
}

std::optional<QString> optionalString(const json& object, const char* key)
{
    const json* value = member(object, key);
    return value ? std::optional<QString>(readString(*value, key)) : std::nullopt;
}

std::int64_t requiredInteger(const json& object, const char* key)
{
    return readInteger(required(object, key), key);
}

std::optional<std::int64_t> optionalInteger(const json& object, const char* key)
{
    const json* value = member(object, key);
    return value ? std::optional<std::int64_t>(readInteger(*value, key)) : std::nullopt;
}

double requiredNumber(const json& object, const char* key)
{
    const json& value = required(object, key);
    // Any JSON number is accepted here, integers included, and returned as a double.
    if (!value.is_number()) {
        mistyped(value, key, "a number");
    }
    return value.get<double>();
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace vexa::accountjson
