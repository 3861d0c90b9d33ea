#include "session/TranslationMode.h"

namespace vexa {

QString TranslationMode::rawValue() const
{
    return value_ == complete ? QStringLiteral("complete") : QStringLiteral("realtime");
}

std::optional<TranslationMode> TranslationMode::fromRawValue(const QString& raw)
{
    for (Value value : allCases) {
        if (TranslationMode(value).rawValue() == raw) {
            return TranslationMode(value);
        }
    }
    return std::nullopt;
}

} // namespace vexa
