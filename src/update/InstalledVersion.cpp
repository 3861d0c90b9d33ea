/*
 * Reads the version that a bundle declares and compares it with a release. Any missing or
 * unparsable version is treated as unknown.
 */
#include "update/InstalledVersion.h"

#include "update/BundleInfo.h"
#include "update/UpdateFailure.h"

namespace vexa {

std::optional<AppVersion> InstalledVersion::of(const QString& bundlePath)
{
    const std::optional<BundleInfo> info = BundleInfo::read(bundlePath);
    if (!info) {
        return std::nullopt;
    }
    try {
        // A missing key is parsed as an empty string, and any UpdateFailure that the parse throws
        // means there is no version.
        return AppVersion(info->string(QStringLiteral("CFBundleShortVersionString")).value_or(QString()));
    } catch (const UpdateFailure&) {
        return std::nullopt;
    }
}

bool InstalledVersion::isOlderThan(const QString& bundlePath, const AppVersion& release)
{
    const std::optional<AppVersion> installed = of(bundlePath);
    return installed && *installed < release;
}

} // namespace vexa
