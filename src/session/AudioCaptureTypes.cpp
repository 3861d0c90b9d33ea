/*
 * Maps capture sources to and from the raw strings the settings keep, and gives each capture
 * failure a readable message that is built once at construction.
 */
#include "session/AudioCaptureTypes.h"

namespace vexa {

QString AudioCaptureTypes::rawValue(Source source)
{
    switch (source) {
    case Source::microphone:
        return QStringLiteral("microphone");
    case Source::system:
        return QStringLiteral("system");
    case Source::both:
        // Returning after the switch gives every path a value, so a value outside the enum also
        // reads "both".
        break;
    }
    return QStringLiteral("both");
}

std::optional<AudioCaptureTypes::Source> AudioCaptureTypes::sourceFromRawValue(const QString& raw)
{
    // Walking allSources through rawValue makes parsing the exact inverse of rawValue.
    for (Source source : allSources) {
        if (raw == rawValue(source)) {
            return source;
        }
    }
    return std::nullopt;
}

namespace {

std::string describe(AudioCaptureTypes::Failure::Kind kind, std::int32_t status)
{
    using Kind = AudioCaptureTypes::Failure::Kind;
    switch (kind) {
    case Kind::hardware:
        return "audio hardware error " + std::to_string(status);
    case Kind::noDisplay:
        return "no system sound output to capture";
    case Kind::microphonePermission:
        return "microphone access refused";
    case Kind::conversion:
        return "audio could not be converted";
    case Kind::deviceUnavailable:
        break;
    }
    return "audio device unavailable";
}

} // namespace

// what() returns a pointer into description_, which stays valid as long as this Failure lives.
AudioCaptureTypes::Failure::Failure(Kind kind, std::int32_t status)
    : kind_(kind), status_(status), description_(describe(kind, status))
{
}

} // namespace vexa
