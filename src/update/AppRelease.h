#pragma once

#include "update/AppVersion.h"

#include <QString>
#include <QUrl>

#include <cstdint>

namespace vexa {

// One release as the manifest describes it.
struct AppRelease {
    AppVersion version{std::vector<std::int64_t>{}};
    // Address of the zip archive; always passes the download rule.
    QUrl url;
    // Exact archive size in bytes, 2 … 512,000,000.
    std::int64_t size = 0;
    // Archive digest, 64 lower-case hexadecimal digits.
    QString sha256;
    // Release notes in the requested language, at most 8,000 characters, possibly empty.
    QString notes;

    bool operator==(const AppRelease& other) const = default;
};

} // namespace vexa
