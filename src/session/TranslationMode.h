#pragma once

#include <QHashFunctions>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <exception>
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

    // Why the service's first message does not let a session start.
    class NegotiationError : public std::exception {
    public:
        enum class Kind {
            // The first message is not a ready message.
            invalidReady,
            // The service did not confirm the requested mode.
            unavailable,
        };

        static NegotiationError invalidReady() { return NegotiationError(Kind::invalidReady); }
        static NegotiationError unavailable() { return NegotiationError(Kind::unavailable); }

        Kind kind() const { return kind_; }
        const char* what() const noexcept override;

    private:
        explicit NegotiationError(Kind kind) : kind_(kind) {}

        Kind kind_;
    };

    // Checks the service's first message against the requested mode; throws NegotiationError.
    // A ready message that does not mention the mode offers realtime only.
    static void validateReady(const nlohmann::json& object, TranslationMode requested);

private:
    Value value_;
};

inline size_t qHash(TranslationMode mode, size_t seed = 0) noexcept
{
    return qHashMulti(seed, static_cast<int>(TranslationMode::Value(mode)));
}

} // namespace vexa
