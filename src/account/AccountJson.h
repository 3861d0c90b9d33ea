#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace vexa::accountjson {

// Strict readers for the account records. A missing or mistyped required member, or a document that
// is not JSON, raises the library's own exception (`nlohmann::json::exception`), which callers pass on
// unchanged. An optional member that is absent or `null` reads as none. Unknown members are ignored.

// Parses a whole document; it must be an object.
nlohmann::json parseObject(const QByteArray& text);
// Compact UTF-8 text of a value.
QByteArray dump(const nlohmann::json& value);

// The value must be an object (`what` names it in the error).
const nlohmann::json& object(const nlohmann::json& value, const char* what);
const nlohmann::json& requiredObject(const nlohmann::json& object, const char* key);
// Null when the member is absent or `null`.
const nlohmann::json* optionalObject(const nlohmann::json& object, const char* key);

QString requiredString(const nlohmann::json& object, const char* key);
std::optional<QString> optionalString(const nlohmann::json& object, const char* key);

// A JSON integer within the signed 64-bit range; a number written with a fraction or exponent is
// accepted only when its value is a whole number in that range.
std::int64_t requiredInteger(const nlohmann::json& object, const char* key);
std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, const char* key);

// Any JSON number, whole or fractional; a boolean is not a number.
double requiredNumber(const nlohmann::json& object, const char* key);

std::string utf8(const QString& text);

} // namespace vexa::accountjson
