#include "audio/AudioDevices.h"

#include "vexa/BuildSettings.h"

#include <QCollator>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vexa {

namespace {

bool choosable(const pulse::PulseDevice& device, bool input)
{
    return !(input && device.monitor) && AudioDevices::channels(device, input) >= 1;
}

nlohmann::json choicesJson(const QList<AudioDeviceChoice>& choices)
{
    nlohmann::json list = nlohmann::json::array();
    for (const AudioDeviceChoice& choice : choices) {
        list.push_back({{"id", choice.id.toStdString()}, {"name", choice.name.toStdString()}});
    }
    return list;
}

} // namespace

int AudioDevices::channels(const pulse::PulseDevice& device, bool input)
{
    // A server object is either a source or a sink: it has channels in one direction only.
    return device.sink != input ? device.channels : 0;
}

bool AudioDevices::isPrivateCaptureDevice(const QString& uid)
{
    return uid.startsWith(QString::fromUtf8(build::appIdentifier) + QStringLiteral(".capture."));
}

void AudioDevices::sortByName(QList<AudioDeviceChoice>& choices)
{
    // The user's collation; in the C locale Qt compares code points, which would put "Mic 10" before
    // "Mic 9" and "Beta" before "alpha", so that one falls back to the general (English) rules.
    QLocale locale;
    if (locale.language() == QLocale::C) {
        locale = QLocale(QLocale::English);
    }
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(choices.begin(), choices.end(),
                     [&collator](const AudioDeviceChoice& a, const AudioDeviceChoice& b) {
                         return collator.compare(a.name, b.name) < 0;
                     });
}

AudioDevices::Lists AudioDevices::lists(const QString& server, std::chrono::milliseconds timeout)
{
    Lists result;
    try {
        pulse::PulseContext context(server, timeout);
        result.microphones = devices(context, true);
        result.outputs = devices(context, false);
    } catch (const Failure& failure) {
        result.failure = failure;
    }
    return result;
}

QList<AudioDeviceChoice> AudioDevices::devices(bool input, const QString& server)
{
    pulse::PulseContext context(server);
    return devices(context, input);
}

QList<AudioDeviceChoice> AudioDevices::devices(pulse::PulseContext& context, bool input)
{
    QList<AudioDeviceChoice> choices;
    for (const pulse::PulseDevice& device : input ? context.sources() : context.sinks()) {
        if (!choosable(device, input) || isPrivateCaptureDevice(device.name)) {
            continue;
        }
        if (device.name.isEmpty() || device.description.isEmpty()) {
            throw Failure::deviceUnavailable();
        }
        choices.push_back({device.name, device.description});
    }
    sortByName(choices);
    return choices;
}

pulse::PulseDevice AudioDevices::resolve(pulse::PulseContext& context, const QString& uid, bool input)
{
    if (uid.isEmpty()) {
        const pulse::PulseServerInfo info = context.serverInfo();
        const QString name = input ? info.defaultSource : info.defaultSink;
        if (name.isEmpty()) {
            throw Failure::deviceUnavailable();
        }
        // The default input may be a sink monitor (users set one to caption what the computer plays,
        // and a server without capture devices falls back to one): it is what recording from the
        // default means, so it is taken as it is.
        const auto device = input ? context.source(name) : context.sink(name);
        if (!device) {
            throw Failure::deviceUnavailable();
        }
        return *device;
    }
    const auto device = input ? context.source(uid) : context.sink(uid);
    if (!device || !choosable(*device, input)) {
        throw Failure::deviceUnavailable();
    }
    return *device;
}

std::string AudioDevices::listingJson(const QString& server)
{
    pulse::PulseContext context(server);
    nlohmann::json listing;
    listing["microphones"] = choicesJson(devices(context, true));
    listing["outputs"] = choicesJson(devices(context, false));
    listing["defaultMicrophoneUID"] = resolve(context, {}, true).name.toStdString();
    listing["defaultOutputUID"] = resolve(context, {}, false).name.toStdString();
    // nlohmann's object keeps its keys sorted; dump() without indent is the compact form.
    return listing.dump();
}

int AudioDevices::runListingMode(std::ostream& out, const QString& server)
{
    std::string text;
    try {
        text = listingJson(server);
    } catch (const std::exception&) {
        return 1;
    }
    out << text;
    out.flush();
    return out ? 0 : 1;
}

} // namespace vexa
