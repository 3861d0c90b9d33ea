#pragma once

#include <QHashFunctions>
#include <QString>

#include <array>
#include <optional>

namespace vexa {

// How the service translates: every revision of a line as it is spoken (realtime), or finished
// lines as a whole (complete). Its identity is its raw value.
class TranslationMode {
public:
    enum Value { realtime, complete };

    constexpr TranslationMode(Value value = realtime) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // In the order of the settings picker.
    static constexpr std::array<Value, 2> allCases{realtime, complete};

    QString rawValue() const;
    // Exact, case-sensitive match; any other string is no mode.
    static std::optional<TranslationMode> fromRawValue(const QString& raw);

private:
    Value value_;
};

inline size_t qHash(TranslationMode mode, size_t seed = 0) noexcept
{
    return qHashMulti(seed, static_cast<int>(TranslationMode::Value(mode)));
}

} // namespace vexa
