/*
 * Drives update checks and installation runs from the GUI thread and mirrors their state into
 * notified properties. check() and install() start a static coroutine that gets a QPointer to the
 * controller plus its own copies of the services and a fresh cancellation. A run can therefore
 * outlive the controller, and it touches the controller's state only while that pointer is still
 * set. An installation run downloads, prepares the bundle on a worker thread, launches the helper
 * and then ends the application. Once installing is set, cancellation is ignored.
 */
#include "update/UpdateController.h"

#include "support/BackgroundCall.h"
#include "update/BundleInfo.h"
#include "update/UpdateCancellation.h"
#include "update/UpdateFailure.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

#include <exception>
#include <utility>

namespace vexa {
namespace {

// Localization keys published through statusKey and errorKey.
const QString checkFailed = QStringLiteral("update_check_failed");
const QString installFailed = QStringLiteral("update_failed");
const QString current = QStringLiteral("update_current");
const QString notWritable = QStringLiteral("update_not_writable");

} // namespace

UpdateController::Services UpdateController::Services::standard()
{
    Services services;
    services.installer = UpdateInstaller::Environment::standard();
    // Without a bundle around the executable this stays empty, which installationWritable treats
    // as writable.
    services.runningBundle = BundleInfo::bundleOfExecutable(services.installer.ownExecutable).value_or(QString());
    services.currentVersion = AppUpdater::currentVersion();
    services.terminate = [] { QCoreApplication::quit(); };
    return services;
}

UpdateController::UpdateController(QObject* parent) : UpdateController(Services::standard(), parent) {}

UpdateController::UpdateController(Services services, QObject* parent) : QObject(parent), services_(std::move(services))
{
}

UpdateController::~UpdateController()
{
    // A check or download of a controller that goes away stops; a handed-over installation runs on.
    if (task_ && !installing_) {
        task_->cancel();
    }
}

void UpdateController::check(const QString& language)
{
    // A call while checking_ is still set is ignored, including the short time after a cancel
    // before the coroutine ends.
    if (checking_) {
        return;
    }
    // An installation this user cannot change (a system package, another user's folder) is updated by
    // whoever installed it: offering a release here would only end in "update_failed".
    if (!installationWritable()) {
        setStatusKey(notWritable);
        return;
    }
    setChecking(true);
    setStatusKey(std::nullopt);
    // The new cancellation replaces the previous one in task_, while a run that is still going
    // keeps its own copy alive.
    task_ = std::make_shared<UpdateCancellation>();
    runCheck(QPointer<UpdateController>(this), services_, language, task_);
}

bool UpdateController::installationWritable() const
{
    // Run from a build tree there is no installation to judge; the preparation refuses that later.
    if (services_.runningBundle.isEmpty() || !services_.installer.platform) {
        return true;
    }
    // The parent folder is asked, not the bundle itself; for /Applications/VexaSubtitle.app that
    // is /Applications.
    return services_.installer.platform->writable(QFileInfo(services_.runningBundle).absolutePath());
}

void UpdateController::install(const AppRelease& release, const SessionActivity& session)
{
    // The session is asked again after the download, since one may start meanwhile.
    if (session.any() || downloading_ || installing_) {
        return;
    }
    setDownloading(true);
    setProgress(0);
    task_ = std::make_shared<UpdateCancellation>();
    runInstall(QPointer<UpdateController>(this), services_, release, session, task_);
}

void UpdateController::cancel()
{
    // Once installing_ is set, the run is past the point where it may stop, so the request is
    // dropped.
    if (installing_) {
        return;
    }
    if (task_) {
        task_->cancel();
        // Dropping task_ leaves the cancellation alive inside the coroutine, which still sees
        // isCancelled().
        task_.reset();
    }
}

QCoro::Task<> UpdateController::runCheck(QPointer<UpdateController> self, Services services, QString language,
                                         std::shared_ptr<UpdateCancellation> cancellation)
{
    std::optional<AppRelease> found;
    bool failed = false;
    try {
        AppUpdater updater(services.updater);
        found = co_await updater.check(language, services.currentVersion, cancellation);
        // A check that returns after a cancel counts as failed, so its result is discarded.
        failed = cancellation->isCancelled();
    } catch (...) {
        failed = true;
    }
    // The controller may have been destroyed while this waited; then nothing is published.
    if (!self) {
        co_return;
    }
    if (failed) {
        // A cancelled check ends silently, without an error key.
        if (!cancellation->isCancelled()) {
            self->setErrorKey(checkFailed);
        }
    } else if (found) {
        self->setRelease(found);
    } else {
        self->setStatusKey(current);
    }
    self->setChecking(false);
}

QCoro::Task<> UpdateController::runInstall(QPointer<UpdateController> self, Services services, AppRelease release,
                                           SessionActivity session, std::shared_ptr<UpdateCancellation> cancellation)
{
    QString archive;
    try {
        AppUpdater updater(services.updater);
        // The callback holds the QPointer, so progress reported after the controller is gone is
        // dropped.
        std::function<void(double)> progress = [self](double value) {
            if (self) {
                self->setProgress(value);
            }
        };
        QCoro::Task<QString> downloading =
            updater.download(release, services.installer.updateRoot, std::move(progress), cancellation);
        archive = co_await downloading;
        // A cancel during the download surfaces here as UpdateCancelled and reaches the cleanup
        // below.
        cancellation->check();
        // Throwing sends a vanished controller through the same cleanup as any other failure,
        // which removes the download.
        if (!self) {
            throw UpdateFailure::installation("the update controller is gone");
        }
        if (session.any()) {
            throw UpdateFailure::installation("a session started during the download");
        }
        // From here on, cancel() and the destructor no longer cancel this run.
        self->setInstalling(true);

        // Hashing and unpacking hundreds of megabytes stay off the GUI thread.
        const UpdateInstaller installer(services.installer);
        // The captured references point into this coroutine's frame, which stays alive while it
        // waits here.
        const QString plan = co_await runInBackground(
            [&installer, &archive, &release, &services] { return installer.prepare(archive, release, services.runningBundle); });
        cancellation->check();
        QCoro::Task<> launching = installer.launchHelper(plan, cancellation);
        co_await launching;
        // With an empty terminate the application keeps running, and the flags below are reset
        // instead.
        if (services.terminate) {
            services.terminate();
        }
        if (self) {
            self->setDownloading(false);
            self->setInstalling(false);
        }
    } catch (...) {
        // An empty archive means the download never returned a path, so there is nothing on disk
        // to remove.
        if (!archive.isEmpty()) {
            // The download sub-folder may hold an extracted bundle with read-only folders.
            services.installer.platform->removeTree(QFileInfo(archive).absolutePath());
        }
        if (self) {
            // A cancelled run, including one stopped by cancellation->check(), is cleaned up
            // without an error key.
            if (!cancellation->isCancelled()) {
                self->setErrorKey(installFailed);
            }
            self->setDownloading(false);
            self->setInstalling(false);
        }
    }
}

// Each setter stores its value and emits its signal even when the value is unchanged.
void UpdateController::setRelease(const std::optional<AppRelease>& value)
{
    release_ = value;
    Q_EMIT releaseChanged();
}

void UpdateController::setErrorKey(const std::optional<QString>& value)
{
    errorKey_ = value;
    Q_EMIT errorKeyChanged();
}

void UpdateController::setChecking(bool value)
{
    checking_ = value;
    Q_EMIT checkingChanged();
}

void UpdateController::setStatusKey(const std::optional<QString>& value)
{
    statusKey_ = value;
    Q_EMIT statusKeyChanged();
}

void UpdateController::setDownloading(bool value)
{
    downloading_ = value;
    Q_EMIT downloadingChanged();
}

void UpdateController::setInstalling(bool value)
{
    installing_ = value;
    Q_EMIT installingChanged();
}

void UpdateController::setProgress(double value)
{
    progress_ = value;
    Q_EMIT progressChanged();
}

} // namespace vexa
