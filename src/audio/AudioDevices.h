#pragma once

#include "audio/pulse/PulseContext.h"
#include "session/AudioCaptureTypes.h"
#include "session/AudioDeviceChoice.h"

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

#include <ostream>
#include <string>

namespace vexa {

// The audio devices the user can choose, read from the sound server: inputs are the sources that are
// not sink monitors, outputs are the sinks. A device's UID is its server name (stable across runs), its
// display name the server's description. Failures are `AudioCapture::Failure` values: `hardware` for a
// failed server call, `deviceUnavailable` for a missing device.
//
// Threads: no state of its own; any thread may call it (each call without a context opens a short
// connection of its own). Every call waits for the server, so none is made on the GUI thread: the
// session lists devices on a worker thread, capture resolves them from its start task.
class AudioDevices {
public:
    using Failure = AudioCaptureTypes::Failure;

    // Both lists, read over one connection that waits for the server at most `timeout` at a time.
    // A failure ends the reading: the list read before it is kept, the other is absent.
    struct Lists {
        std::optional<QList<AudioDeviceChoice>> microphones;
        std::optional<QList<AudioDeviceChoice>> outputs;
        std::optional<Failure> failure;
    };
    static Lists lists(const QString& server = {},
                       std::chrono::milliseconds timeout = pulse::PulseContext::defaultReplyTimeout);

    // The choosable devices of one direction (true = capture), sorted by name.
    static QList<AudioDeviceChoice> devices(bool input, const QString& server = {});
    static QList<AudioDeviceChoice> devices(pulse::PulseContext& context, bool input);
    // The device for a stored UID, or the server's default for an empty UID. A UID naming no device of
    // that direction (or one without channels) fails with `deviceUnavailable`, as does a missing default.
    // A stored input UID never names a sink monitor (those are offered as the outputs they copy), but
    // the default input may be one: then that monitor is the default.
    static pulse::PulseDevice resolve(pulse::PulseContext& context, const QString& uid, bool input);
    // The channel count of a device in one direction; 0 when the device has none there.
    static int channels(const pulse::PulseDevice& device, bool input);

    // Sorts the way a file browser does (case-insensitive, numbers by value); equal names keep their order.
    static void sortByName(QList<AudioDeviceChoice>& choices);
    // Devices that capture itself creates carry the application identifier followed by ".capture.";
    // they are never offered to the user.
    static bool isPrivateCaptureDevice(const QString& uid);

    // --- the "--list-audio-devices" mode (the start-up dispatch recognises the option) ---
    // The listing as compact JSON with sorted keys; throws `Failure`. "defaultMicrophoneUID" names the
    // server's default source, also when that is a sink monitor: it is then not among "microphones"
    // (monitors are listed as their outputs), but it is what capture with the default microphone
    // records.
    static std::string listingJson(const QString& server = {});
    // Writes the listing to `out` with no trailing newline and returns 0; on any failure writes nothing
    // and returns 1. The value is the process's exit status.
    static int runListingMode(std::ostream& out, const QString& server = {});
};

} // namespace vexa
