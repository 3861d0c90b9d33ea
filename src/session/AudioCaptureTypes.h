#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace vexa {

// The values shared by the session model and the audio pipeline. `AudioCapture` (audio) inherits
// them, so the rest of the code spells them `AudioCapture::Source` and `AudioCapture::Failure`.
struct AudioCaptureTypes {
    // What a capture takes; the raw values are what the settings store keeps.
    enum class Source { microphone, system, both };

    static constexpr std::array<Source, 3> allSources{Source::microphone, Source::system, Source::both};
    static QString rawValue(Source source);
    // Exact, case-sensitive match of a raw value; anything else is no source.
    static std::optional<Source> sourceFromRawValue(const QString& raw);

    // The errors audio capture and device lookup raise themselves.
    class Failure : public std::exception {
    public:
        enum class Kind { hardware, noDisplay, microphonePermission, conversion, deviceUnavailable };

        static Failure hardware(std::int32_t status) { return Failure(Kind::hardware, status); }
        static Failure noDisplay() { return Failure(Kind::noDisplay); }
        static Failure microphonePermission() { return Failure(Kind::microphonePermission); }
        static Failure conversion() { return Failure(Kind::conversion); }
        static Failure deviceUnavailable() { return Failure(Kind::deviceUnavailable); }

        Kind kind() const { return kind_; }
        // The platform status of a `hardware` failure; 0 for every other kind.
        std::int32_t status() const { return status_; }
        const char* what() const noexcept override { return description_.c_str(); }

        bool operator==(const Failure& other) const { return kind_ == other.kind_ && status_ == other.status_; }

    private:
        explicit Failure(Kind kind, std::int32_t status = 0);

        Kind kind_;
        std::int32_t status_;
        std::string description_;
    };
};

} // namespace vexa
