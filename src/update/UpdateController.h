#pragma once

#include "update/AppRelease.h"
#include "update/AppUpdater.h"
#include "update/UpdateInstaller.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace vexa {

class UpdateCancellation;

// The self-updater as the user interface sees it: checks for a newer release, downloads, prepares and
// hands over the installation, and publishes progress and failures as localization keys. GUI thread
// only; only the preparation (hashing, unpacking) runs on a worker thread.
class UpdateController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(std::optional<QString> statusKey READ statusKey NOTIFY statusKeyChanged)
    Q_PROPERTY(std::optional<QString> errorKey READ errorKey WRITE setErrorKey NOTIFY errorKeyChanged)
    Q_PROPERTY(bool downloading READ downloading NOTIFY downloadingChanged)
    Q_PROPERTY(bool installing READ installing NOTIFY installingChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)

public:
    // What the controller needs to know of the session model: whether a live session runs (`active`)
    // and whether an account operation is in progress (`busy`).
    struct SessionActivity {
        std::function<bool()> active;
        std::function<bool()> busy;

        bool any() const { return (active && active()) || (busy && busy()); }
    };

    // Where the controller's operations go; the defaults are the build's and this process's.
    struct Services {
        AppUpdater::Configuration updater;
        UpdateInstaller::Environment installer;
        // The running application's bundle, the installation target.
        QString runningBundle;
        AppVersion currentVersion{std::vector<std::int64_t>{}};
        // Ends the application in the orderly way once the helper is ready.
        std::function<void()> terminate;

        static Services standard();
    };

    explicit UpdateController(QObject* parent = nullptr);
    explicit UpdateController(Services services, QObject* parent = nullptr);
    ~UpdateController() override;

    bool checking() const { return checking_; }
    // The newer release the last check found; the settings panel clears it when the sheet closes.
    const std::optional<AppRelease>& release() const { return release_; }
    void setRelease(const std::optional<AppRelease>& value);
    std::optional<QString> statusKey() const { return statusKey_; }
    std::optional<QString> errorKey() const { return errorKey_; }
    // Only the user dismissing the error alert clears it.
    void setErrorKey(const std::optional<QString>& value);
    bool downloading() const { return downloading_; }
    bool installing() const { return installing_; }
    double progress() const { return progress_; }

    // Starts a release check unless one is running. An installation whose folder this user cannot
    // write is not checked: `statusKey` says so instead ("update_not_writable").
    void check(const QString& language);
    // Starts an installation run unless a live session or account operation runs, or a run is going.
    void install(const AppRelease& release, const SessionActivity& session);
    // Cancels the current check or download; once the installation is handed over, it cannot be.
    void cancel();

Q_SIGNALS:
    void checkingChanged();
    void releaseChanged();
    void statusKeyChanged();
    void errorKeyChanged();
    void downloadingChanged();
    void installingChanged();
    void progressChanged();

private:
    static QCoro::Task<> runCheck(QPointer<UpdateController> self, Services services, QString language,
                                  std::shared_ptr<UpdateCancellation> cancellation);
    static QCoro::Task<> runInstall(QPointer<UpdateController> self, Services services, AppRelease release,
                                    SessionActivity session, std::shared_ptr<UpdateCancellation> cancellation);

    bool installationWritable() const;
    void setChecking(bool value);
    void setStatusKey(const std::optional<QString>& value);
    void setDownloading(bool value);
    void setInstalling(bool value);
    void setProgress(double value);

    Services services_;
    bool checking_ = false;
    std::optional<AppRelease> release_;
    std::optional<QString> statusKey_;
    std::optional<QString> errorKey_;
    bool downloading_ = false;
    bool installing_ = false;
    double progress_ = 0;
    // The cancellation of the one current task (check or installation run).
    std::shared_ptr<UpdateCancellation> task_;
};

} // namespace vexa
