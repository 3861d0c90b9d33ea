#include "app/CommandLine.h"

namespace vexa::CommandLine {

namespace {
// The program path is never an option.
bool containsOption(const QStringList& arguments, const QString& option)
{
    return arguments.indexOf(option, 1) >= 0;
}
} // namespace

bool requestsUpdateHelper(const QStringList& arguments)
{
    return arguments.size() >= 2 && arguments.at(1) == QStringLiteral("--apply-update");
}

bool requestsAudioDeviceListing(const QStringList& arguments)
{
    return containsOption(arguments, QStringLiteral("--list-audio-devices"));
}

bool requestsVersion(const QStringList& arguments)
{
    return containsOption(arguments, QStringLiteral("--version"));
}

bool reportsFailedUpdate(const QStringList& arguments)
{
    return containsOption(arguments, QStringLiteral("--update-failed"));
}

std::optional<AudioCaptureTypes::Source> localAudioCheckSource(const QStringList& arguments)
{
    if (containsOption(arguments, QStringLiteral("--check-microphone"))) {
        return AudioCaptureTypes::Source::microphone;
    }
    if (containsOption(arguments, QStringLiteral("--check-output"))) {
        return AudioCaptureTypes::Source::system;
    }
    return std::nullopt;
}

} // namespace vexa::CommandLine
