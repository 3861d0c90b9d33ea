#pragma once

#include "update/AppVersion.h"

#include <QString>

#include <optional>

namespace vexa {

// The version an installed bundle declares ("CFBundleShortVersionString"), as the updater compares it
// with a release. The one rule every process of the hand-off applies: only an older bundle is replaced.
class InstalledVersion {
public:
    // None when the bundle has no readable version or it does not parse.
    static std::optional<AppVersion> of(const QString& bundlePath);
    // True only when the bundle declares a version and `release` is newer than it.
    static bool isOlderThan(const QString& bundlePath, const AppVersion& release);
};

} // namespace vexa
