#pragma once

#include "update/AppRelease.h"
#include "update/AppVersion.h"
#include "update/ReleaseServer.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vexa {

class UpdateCancellation;

// Reads the release manifest and downloads release archives. An instance holds the configuration of
// its network operations; every operation runs on a fresh ephemeral session that refuses redirects.
class AppUpdater {
public:
    static constexpr std::int64_t maximumManifestSize = 65536;
    static constexpr std::int64_t minimumArchiveSize = 2;
    static constexpr std::int64_t maximumArchiveSize = 512'000'000;
    static constexpr qsizetype maximumNotesLength = 8000;
    static constexpr std::chrono::milliseconds manifestTimeout{20'000};
    static constexpr std::chrono::milliseconds archiveTimeout{600'000};
    // The pause bounds above restart with every byte; these bound each exchange as a whole.
    static constexpr std::chrono::milliseconds manifestDeadline{30'000};
    // An archive gets this much plus the time its declared size takes at the floor rate (bytes per
    // second): about 35 minutes for a 128 MiB archive, 2 h 11 min for the largest one allowed.
    static constexpr std::chrono::milliseconds archiveDeadlineBase{60'000};
    static constexpr std::int64_t archiveFloorRate = 65536;

    struct Configuration {
        ReleaseServer server = ReleaseServer::standard();
        std::chrono::milliseconds manifestTimeout = AppUpdater::manifestTimeout;
        std::chrono::milliseconds archiveTimeout = AppUpdater::archiveTimeout;
        std::chrono::milliseconds manifestDeadline = AppUpdater::manifestDeadline;
        std::chrono::milliseconds archiveDeadlineBase = AppUpdater::archiveDeadlineBase;
        std::int64_t archiveFloorRate = AppUpdater::archiveFloorRate;

        // The whole download of an archive of this size may take this long.
        std::chrono::milliseconds archiveDeadline(std::int64_t size) const;
    };

    AppUpdater();
    explicit AppUpdater(Configuration configuration);

    const Configuration& configuration() const { return configuration_; }

    // The running application's version: its bundle's "CFBundleShortVersionString" (or the build's
    // version when it does not run from a bundle); 0.1.0 when that does not parse.
    static AppVersion currentVersion();
    // The release manifest of this platform on the server.
    static QUrl manifestURL(const ReleaseServer& server = ReleaseServer::standard());
    // The strict manifest parser: `UpdateFailure::invalid` for every broken rule, the JSON parser's own
    // error for text that is not JSON.
    static AppRelease parse(const QByteArray& manifest, const QString& language,
                            const ReleaseServer& server = ReleaseServer::standard());
    // The download rule, over the address as received: "https", exactly the release host as written
    // (no other case, no escapes), its port, nothing else but a path directly in "/downloads/" naming
    // a ".zip", matched before any percent-decoding.
    static bool allowed(const QString& url, const ReleaseServer& server = ReleaseServer::standard());
    // $XDG_DATA_HOME/<AppIdentifier>/updates.
    static QString updateRoot();

    // The newer release, or none when `current` is as new.
    QCoro::Task<std::optional<AppRelease>> check(QString language, AppVersion current,
                                                 std::shared_ptr<UpdateCancellation> cancellation = {});
    // Downloads the archive into a fresh sub-folder <directory>/<UUID>/update.zip (folders 0700, file
    // 0600) and returns its path; on any failure the sub-folder is gone.
    QCoro::Task<QString> download(AppRelease release, QString directory, std::function<void(double)> progress,
                                  std::shared_ptr<UpdateCancellation> cancellation = {});

private:
    Configuration configuration_;
};

} // namespace vexa
