/*
 * Answers questions about the start-up arguments by exact string comparison, always skipping the
 * program path at index 0. Each function scans the list independently, so the options may appear
 * together and in any order.
 */
#include "app/CommandLine.h"

#include <algorithm>

namespace vexa::CommandLine {

namespace {
// The program path is never an option.
bool containsOption(const QStringList& arguments, const QString& option)
{
    // Searching from index 1 skips the program path. With an empty list or a path alone, nothing
    // is found and the result is false.
    return arguments.indexOf(option, 1) >= 0;
}
} // namespace

bool requestsUpdateHelper(const QStringList& arguments)
{
    // This option counts only in position 1, so [prog, --version, --apply-update] is not an update
    // helper.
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

std::optional<QString> desktopAction(const QStringList& arguments)
{
    // The arguments are walked in their own order, so [prog, --stop, --start] gives "stop".
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        for (const char* action : {"start", "stop", "toggle-window", "click-through"}) {
            if (arguments.at(i) == QStringLiteral("--") + QLatin1String(action)) {
                return QString::fromLatin1(action);
            }
        }
    }
    return std::nullopt;
}

bool succeedsUpdatedInstance(const QStringList& arguments)
{
    // std::min keeps the start inside an empty list. The prefix match accepts any value after the
    // equals sign, including none.
    return reportsFailedUpdate(arguments) ||
           std::any_of(arguments.begin() + std::min<qsizetype>(1, arguments.size()), arguments.end(),
                       [](const QString& argument) { return argument.startsWith(QStringLiteral("--update-ready=")); });
}

} // namespace vexa::CommandLine
