#pragma once

#include "session/AudioCaptureTypes.h"

#include <QStringList>

#include <optional>

namespace vexa {

// The start-up options. `arguments` are the process arguments including the program path, as
// QCoreApplication::arguments() gives them. Matches are exact: an option followed by "=value" is a
// different argument.
namespace CommandLine {

// "--apply-update" as the first argument after the program path: the process is an update helper.
bool requestsUpdateHelper(const QStringList& arguments);
// "--list-audio-devices" anywhere.
bool requestsAudioDeviceListing(const QStringList& arguments);
// "--version" anywhere: print the running bundle's version and exit.
bool requestsVersion(const QStringList& arguments);
// "--update-failed" anywhere: the updater relaunched the old version after a failed installation.
bool reportsFailedUpdate(const QStringList& arguments);
// The source of a local audio check: "--check-microphone" wins over "--check-output"; none without
// either.
std::optional<AudioCaptureTypes::Source> localAudioCheckSource(const QStringList& arguments);

// The desktop action a launch asks for: "--start", "--stop", "--toggle-window" and "--click-through"
// give "start", "stop", "toggle-window" and "click-through"; the first of them in the arguments wins;
// none without any.
std::optional<QString> desktopAction(const QStringList& arguments);
// A launch by the updater ("--update-ready=…" or "--update-failed"): the process it replaces may
// still be ending, so it waits for the application's place on the session bus instead of handing
// itself over to that process.
bool succeedsUpdatedInstance(const QStringList& arguments);

} // namespace CommandLine
} // namespace vexa
