#pragma once

#include <QString>

namespace vexa {

// One device the user can choose. `id` is the platform's stable device identifier (what the settings
// keep as microphoneUID / outputUID); lists that track items by identity use `id` alone.
struct AudioDeviceChoice {
    QString id;
    QString name;

    bool operator==(const AudioDeviceChoice&) const = default;
};

} // namespace vexa
