#pragma once

#include "update/AppRelease.h"
#include "update/CodeSignature.h"
#include "update/UpdateInstallPlan.h"
#include "update/UpdatePlatform.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace vexa {

class UpdateCancellation;

// The installation hand-off between three processes of the application: the running (old) one
// prepares a plan and starts the helper, the helper (the new bundle's own executable, run with
// "--apply-update") swaps the bundles atomically and relaunches, and the relaunched (new) one proves
// with "app-started" that it runs. They talk only through the plan folder's files, guarded by the
// plan's nonce, process identities and executable digests.
class UpdateInstaller {
public:
    static constexpr char planFileName[] = "install.json";
    static constexpr qint64 maximumPlanSize = 16384;

    // Every wait of the hand-off, with the system's values; tests shorten them.
    struct Limits {
        std::chrono::milliseconds helperReadyPoll{100};
        int helperReadyReads = 200;
        std::chrono::milliseconds parentExitWait{60'000};
        std::chrono::milliseconds parentExitPoll{100};
        int startupSignalAttempts = 300;
        std::chrono::milliseconds startupSignalPoll{100};
        std::chrono::milliseconds livenessWait{1000};
    };

    // What the installer works with: the application's identity and trust, the updates folder, the
    // kernel, and the process's own executable. The defaults are the build's and this process's.
    struct Environment {
        QString appIdentifier;
        // PEM certificates update signatures must chain to; empty: nothing verifies.
        QByteArray trustAnchorsPem;
        // Signing certificates withdrawn (a leaked key): SHA-256 fingerprints in lower-case hex. Nothing
        // signed by one is installed or run; an installed copy signed by one can still be updated.
        QStringList deniedSigners;
        QString updateRoot;
        std::shared_ptr<const UpdatePlatform> platform;
        // This process's executable, as the kernel reports it.
        QString ownExecutable;
        Limits limits;

        static Environment standard();
    };

    UpdateInstaller();
    explicit UpdateInstaller(Environment environment);

    const Environment& environment() const { return environment_; }

    // The process entry: for "--apply-update <plan>" as the first argument, runs the helper and gives
    // the exit status (0 installed, 1 not; 1 also for a missing path or further arguments). None for
    // every other command line: start normally.
    static std::optional<int> handleCommandLine(const QStringList& arguments);
    // The relaunched application's proof of life, for "--update-ready=<payload>" as the only argument.
    // Never fails visibly.
    static void signalStartup(const QStringList& arguments);

    // The same two entries with this installer's environment.
    std::optional<int> runCommandLine(const QStringList& arguments) const;
    void signalStartupWith(const QStringList& arguments) const;

    // After the download: checks the archive, the running and the new bundle, unpacks, and writes the
    // plan next to the archive. Returns the plan's path.
    QString prepare(const QString& archive, const AppRelease& release, const QString& target) const;
    // Starts the helper from the plan's source bundle and returns once it has written "helper-ready"
    // with the plan's nonce; the caller then quits so that the helper can proceed.
    QCoro::Task<> launchHelper(QString planPath, std::shared_ptr<UpdateCancellation> cancellation = {}) const;
    // The helper: admission, hand-over, exchange, relaunch and rollback. Throws on any failure.
    void apply(const QString& planPath) const;

    UpdateInstallPlan load(const QString& planPath) const;
    // Checks identity and signature of a bundle and returns its team identifier; `UpdateFailure::signature`.
    // The installed bundle is verified with `CertificateTime::ignored`, everything new with `now`.
    QString verify(const QString& bundlePath, const std::optional<QString>& team, const std::optional<QString>& version,
                   CodeSignature::CertificateTime time = CodeSignature::CertificateTime::now) const;
    // Starts the bundle's main executable detached with these arguments; returns its pid.
    pid_t start(const QString& bundlePath, const QStringList& arguments) const;

    // SHA-256 of a file as 64 lower-case hex digits.
    static QString hash(const QString& path);
    // True if `path` lies below `folder` (never the folder itself) and no part of it is a link.
    static bool isInside(const QString& path, const QString& folder);

private:
    QString ownBundle() const;
    void waitForParentExit(const UpdateInstallPlan& plan) const;
    void exchangeAndLaunch(const QString& planPath, const UpdateInstallPlan& plan, const QString& staged) const;
    void recover(const UpdateInstallPlan& plan, const QString& staged, bool exchanged) const;
    void keepOldBundle(const UpdateInstallPlan& plan, const QString& staged, const QString& kept) const;
    bool sameProcess(const UpdateProcessIdentity& identity) const;

    Environment environment_;
};

} // namespace vexa
