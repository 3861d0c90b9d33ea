/*
 * Maps translation modes to and from their raw strings and checks the service's ready message
 * against the requested mode. A mismatch throws NegotiationError.
 */
#include "session/TranslationMode.h"

#include <nlohmann/json.hpp>

namespace vexa {

QString TranslationMode::rawValue() const
{
    return value_ == complete ? QStringLiteral("complete") : QStringLiteral("realtime");
}

std::optional<TranslationMode> TranslationMode::fromRawValue(const QString& raw)
{
    // Each case's raw value is compared in turn, so "Complete" or an empty string gives no mode.
    for (Value value : allCases) {
        if (TranslationMode(value).rawValue() == raw) {
            return TranslationMode(value);
        }
    }
    return std::nullopt;
}

const char* TranslationMode::NegotiationError::what() const noexcept
{
    return kind_ == Kind::invalidReady ? "the service did not answer with a ready message"
                                       : "the service cannot serve the requested translation mode";
}

void TranslationMode::validateReady(const nlohmann::json& object, TranslationMode requested)
{
    const auto type = object.find("type");
    // Anything other than an object whose "type" is the string "ready" is an invalid ready
    // message, and the mode is not looked at.
    if (!object.is_object() || type == object.end() || !type->is_string() ||
        type->get_ref<const std::string&>() != "ready") {
        throw NegotiationError::invalidReady();
    }
    const auto mode = object.find("translationMode");
    // A ready message without translationMode offers realtime only. A realtime request passes, and
    // a complete request throws unavailable.
    if (mode == object.end()) {
        if (requested != realtime) {
            throw NegotiationError::unavailable();
        }
        return;
    }
    // A mode that is present must be a string equal to the requested raw value. For example,
    // "complete" in answer to a realtime request throws unavailable, and so does a number.
    if (!mode->is_string() || QString::fromStdString(mode->get_ref<const std::string&>()) != requested.rawValue()) {
        throw NegotiationError::unavailable();
    }
}

} // namespace vexa
