#include "update/UpdateInstaller.h"

#include "update/AppUpdater.h"
#include "update/BundleInfo.h"
#include "update/CodeSignature.h"
#include "update/InstalledVersion.h"
#include "update/LinuxUpdatePlatform.h"
#include "update/Sha256.h"
#include "update/UpdateArchive.h"
#include "update/UpdateCancellation.h"
#include "update/UpdateCancelled.h"
#include "update/UpdateFailure.h"
#include "update/UpdateRecovery.h"
#include "update/UpdateTrustAnchor.h"

#include "vexa/BuildSettings.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <system_error>
#include <thread>

namespace vexa {
namespace {

constexpr char readinessFile[] = "helper-ready";
constexpr char startupSignalFile[] = "app-started";
constexpr char keptBundle[] = "previous.app";
constexpr char applyOption[] = "--apply-update";
constexpr char readyOption[] = "--update-ready=";
constexpr char failedOption[] = "--update-failed";
constexpr qint64 maximumAnchorSize = 1 << 20;
// A readiness or startup file is a nonce or a tiny JSON object; anything larger is not ours.
constexpr qint64 maximumHandshakeSize = 4096;

QString clean(const QString& path)
{
    return QDir::cleanPath(path);
}

// Absolute, and spelled the one way every later step spells it: no ".", "..", empty piece or trailing
// "/". A target read as "…/VexaSubtitle.app/" would name the bundle's own inside as its folder.
bool isCanonical(const QString& path)
{
    return path.startsWith(QLatin1Char('/')) && clean(path) == path;
}

// None when the file cannot be read or is larger than a handshake file can be.
std::optional<QByteArray> readHandshake(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray bytes = file.read(maximumHandshakeSize + 1);
    if (bytes.size() > maximumHandshakeSize) {
        return std::nullopt;
    }
    return bytes;
}

QString folderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

bool hashEquals(const QString& path, const QString& expected)
{
    try {
        return UpdateInstaller::hash(path) == expected;
    } catch (const std::exception&) {
        // A digest that cannot be computed counts as a mismatch.
        return false;
    }
}

bool isUuid(const QString& text)
{
    return text.size() == 36 && !QUuid::fromString(text).isNull();
}

} // namespace

UpdateInstaller::Environment UpdateInstaller::Environment::standard()
{
    Environment environment;
    environment.appIdentifier = QString::fromUtf8(build::appIdentifier);
    const QString anchorPath = QString::fromUtf8(updateTrustAnchorPath());
    if (!anchorPath.isEmpty()) {
        QFile anchor(anchorPath);
        if (anchor.open(QIODevice::ReadOnly) && anchor.size() <= maximumAnchorSize) {
            environment.trustAnchorsPem = anchor.readAll();
        }
    }
    environment.deniedSigners = updateDeniedSigners();
    environment.updateRoot = AppUpdater::updateRoot();
    auto platform = std::make_shared<LinuxUpdatePlatform>();
    environment.ownExecutable = platform->executable(platform->currentPid()).value_or(QString());
    environment.platform = std::move(platform);
    return environment;
}

UpdateInstaller::UpdateInstaller() : UpdateInstaller(Environment::standard()) {}

UpdateInstaller::UpdateInstaller(Environment environment) : environment_(std::move(environment)) {}

std::optional<int> UpdateInstaller::handleCommandLine(const QStringList& arguments)
{
    if (arguments.value(1) != QLatin1String(applyOption)) {
        return std::nullopt;
    }
    return UpdateInstaller().runCommandLine(arguments);
}

void UpdateInstaller::signalStartup(const QStringList& arguments)
{
    if (arguments.size() != 2 || !arguments[1].startsWith(QLatin1String(readyOption))) {
        return;
    }
    UpdateInstaller().signalStartupWith(arguments);
}

std::optional<int> UpdateInstaller::runCommandLine(const QStringList& arguments) const
{
    if (arguments.value(1) != QLatin1String(applyOption)) {
        return std::nullopt;
    }
    if (arguments.size() != 3) {
        return 1;
    }
    try {
        apply(arguments[2]);
        return 0;
    } catch (...) {
        return 1;
    }
}

void UpdateInstaller::signalStartupWith(const QStringList& arguments) const
{
    try {
        if (arguments.size() != 2 || !arguments[1].startsWith(QLatin1String(readyOption))) {
            return;
        }
        const QByteArray payload = arguments[1].mid(qsizetype(sizeof readyOption) - 1).toLatin1();
        const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            return;
        }
        const UpdateLaunchRequest request = UpdateLaunchRequest::fromJson(*decoded);
        const UpdateInstallPlan plan = load(request.plan);
        if (plan.nonce != request.nonce || ownBundle() != clean(plan.target) ||
            hash(BundleInfo::mainExecutable(plan.target)) != plan.newHash) {
            return;
        }
        const UpdateStartupSignal signal{request.nonce, static_cast<std::int32_t>(environment_.platform->currentPid())};
        environment_.platform->writeAtomically(
            folderOf(request.plan) + QLatin1Char('/') + QLatin1String(startupSignalFile), signal.toJson(), 0600);
    } catch (...) {
        // The helper times out and rolls back; this process has nothing to show.
    }
}

QString UpdateInstaller::hash(const QString& path)
{
    return Sha256::hexOfFile(path);
}

bool UpdateInstaller::isInside(const QString& path, const QString& folder)
{
    const QString standardPath = clean(QFileInfo(path).absoluteFilePath());
    const QString standardFolder = clean(QFileInfo(folder).absoluteFilePath());
    if (!standardPath.startsWith(standardFolder + QLatin1Char('/')) || standardPath == standardFolder) {
        return false;
    }
    return QFileInfo(standardPath).canonicalFilePath() == standardPath;
}

QString UpdateInstaller::ownBundle() const
{
    return BundleInfo::bundleOfExecutable(environment_.ownExecutable).value_or(QString());
}

UpdateInstallPlan UpdateInstaller::load(const QString& planPath) const
{
    if (!isCanonical(planPath) || !isInside(planPath, environment_.updateRoot) ||
        QFileInfo(planPath).fileName() != QLatin1String(planFileName)) {
        throw UpdateFailure::invalid("plan outside the updates folder");
    }
    QFile file(planPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "open " + planPath.toStdString());
    }
    struct stat info {};
    if (::fstat(file.handle(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size >= maximumPlanSize) {
        throw UpdateFailure::invalid("plan file too large");
    }
    const QByteArray bytes = file.read(maximumPlanSize);
    if (bytes.size() >= maximumPlanSize) {
        throw UpdateFailure::invalid("plan file too large");
    }
    const UpdateInstallPlan plan = UpdateInstallPlan::fromJson(bytes);
    if (!isCanonical(plan.target) || !isCanonical(plan.source)) {
        throw UpdateFailure::invalid("plan path not in canonical form");
    }
    if (!isInside(plan.source, folderOf(planPath)) || !plan.source.endsWith(QStringLiteral(".app"))) {
        throw UpdateFailure::invalid("plan source outside the plan folder");
    }
    if (plan.oldHash.size() != 64 || plan.newHash.size() != 64) {
        throw UpdateFailure::invalid("plan digests malformed");
    }
    if (!isUuid(plan.nonce)) {
        throw UpdateFailure::invalid("plan nonce is not a UUID");
    }
    return plan;
}

QString UpdateInstaller::verify(const QString& bundlePath, const std::optional<QString>& team,
                                const std::optional<QString>& version, CodeSignature::CertificateTime time) const
{
    const QString standard = clean(QFileInfo(bundlePath).absoluteFilePath());
    if (!standard.endsWith(QStringLiteral(".app")) || QFileInfo(standard).canonicalFilePath() != standard) {
        throw UpdateFailure::signature("not a bundle path");
    }
    const std::optional<BundleInfo> info = BundleInfo::read(standard);
    if (!info || info->string(QStringLiteral("CFBundleIdentifier")) != environment_.appIdentifier) {
        throw UpdateFailure::signature("bundle of another application");
    }
    if (info->string(QStringLiteral("CFBundleExecutable")) != QLatin1String(BundleInfo::executableName)) {
        throw UpdateFailure::signature("bundle names another executable");
    }
    const std::optional<QString> bundleVersion = info->string(QStringLiteral("CFBundleShortVersionString"));
    if (version && bundleVersion != *version) {
        throw UpdateFailure::signature("bundle of another version");
    }
    const CodeSignature::Information signature = CodeSignature::verify(standard, environment_.trustAnchorsPem, time);
    static const QRegularExpression teamPattern(QStringLiteral("^[A-Z0-9]{10}$"));
    if (!teamPattern.match(signature.teamIdentifier).hasMatch()) {
        throw UpdateFailure::signature("malformed team identifier");
    }
    if (team && signature.teamIdentifier != *team) {
        throw UpdateFailure::signature("signed by another team");
    }
    // The installed copy is judged by who it is; what is about to be installed or run also by whether
    // its signer has since been withdrawn.
    if (time == CodeSignature::CertificateTime::now &&
        environment_.deniedSigners.contains(signature.signerFingerprint)) {
        throw UpdateFailure::signature("signed with a withdrawn certificate");
    }
    // The seal must be for this application and for exactly the version the bundle declares.
    if (signature.identifier != environment_.appIdentifier || !bundleVersion || signature.version != *bundleVersion) {
        throw UpdateFailure::signature("signature made for another identity");
    }
    return signature.teamIdentifier;
}

pid_t UpdateInstaller::start(const QString& bundlePath, const QStringList& arguments) const
{
    QProcess process;
    process.setProgram(BundleInfo::mainExecutable(bundlePath));
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        throw UpdateFailure::installation("cannot start " + bundlePath.toStdString());
    }
    return static_cast<pid_t>(pid);
}

QString UpdateInstaller::prepare(const QString& archive, const AppRelease& release, const QString& target) const
{
    if (!isInside(archive, environment_.updateRoot)) {
        throw UpdateFailure::invalid("archive outside the updates folder");
    }
    if (hash(archive) != release.sha256) {
        throw UpdateFailure::invalid("archive digest differs");
    }
    const QString team = verify(target, std::nullopt, std::nullopt, CodeSignature::CertificateTime::ignored);
    if (!InstalledVersion::isOlderThan(target, release.version)) {
        throw UpdateFailure::invalid("release is not newer than the installed version");
    }
    std::vector<UpdateArchive::FolderMode> folderModes;
    const QString source = UpdateArchive::extract(archive, &folderModes);
    verify(source, team, release.version.description());
    // Trusted now: the folders take the modes the release gives them.
    UpdateArchive::applyFolderModes(folderModes);
    if (!environment_.platform->writable(folderOf(clean(target)))) {
        throw UpdateFailure::installation("cannot write where the application is installed");
    }
    const pid_t pid = environment_.platform->currentPid();
    const std::optional<UpdatePlatform::StartTime> started = environment_.platform->startTime(pid);
    if (!started) {
        throw UpdateFailure::installation("own process information unavailable");
    }
    UpdateInstallPlan plan;
    plan.target = clean(QFileInfo(target).absoluteFilePath());
    plan.source = clean(source);
    plan.parent = UpdateProcessIdentity{static_cast<std::int32_t>(pid), started->seconds, started->microseconds};
    plan.oldHash = hash(BundleInfo::mainExecutable(plan.target));
    plan.newHash = hash(BundleInfo::mainExecutable(source));
    plan.version = release.version.description();
    plan.team = team;
    plan.nonce = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString planPath = clean(folderOf(archive) + QLatin1Char('/') + QLatin1String(planFileName));
    environment_.platform->writeAtomically(planPath, plan.toJson(), 0600);
    return planPath;
}

QCoro::Task<> UpdateInstaller::launchHelper(QString planPath, std::shared_ptr<UpdateCancellation> cancellation) const
{
    const UpdateInstallPlan plan = load(planPath);
    verify(plan.source, plan.team, plan.version);
    const UpdatePlatform& platform = *environment_.platform;
    const pid_t helper = start(plan.source, {QLatin1String(applyOption), planPath});
    // Taken at once, so that a reused pid is never mistaken for the helper.
    const std::optional<UpdatePlatform::StartTime> helperStarted = platform.startTime(helper);
    auto helperRunning = [&] { return helperStarted && platform.startTime(helper) == helperStarted; };
    const QString readiness = folderOf(planPath) + QLatin1Char('/') + QLatin1String(readinessFile);
    try {
        for (int read = 1;; ++read) {
            if (readHandshake(readiness) == plan.nonce.toUtf8()) {
                co_return;
            }
            if (cancellation) {
                cancellation->check();
            }
            if (!helperRunning()) {
                throw UpdateFailure::installation("helper ended before it was ready");
            }
            if (read >= environment_.limits.helperReadyReads) {
                throw UpdateFailure::timeout("helper not ready in time");
            }
            QCoro::Task<> pause = QCoro::sleepFor(environment_.limits.helperReadyPoll);
            co_await pause;
        }
    } catch (...) {
        if (helperRunning()) {
            platform.terminate(helper);
        }
        throw;
    }
}

bool UpdateInstaller::sameProcess(const UpdateProcessIdentity& identity) const
{
    const std::optional<UpdatePlatform::StartTime> started = environment_.platform->startTime(identity.pid);
    return started && started->seconds == identity.startedSeconds &&
           started->microseconds == identity.startedMicroseconds;
}

void UpdateInstaller::apply(const QString& planPath) const
{
    const UpdatePlatform& platform = *environment_.platform;

    // Phase A — admission: nothing is touched until every check passed.
    const UpdateInstallPlan plan = load(planPath);
    if (!sameProcess(plan.parent)) {
        throw UpdateFailure::installation("the process that asked is gone");
    }
    const QString targetExecutable = BundleInfo::mainExecutable(plan.target);
    const std::optional<QString> parentExecutable = platform.executable(plan.parent.pid);
    if (!parentExecutable || QFileInfo(*parentExecutable).canonicalFilePath() != clean(targetExecutable)) {
        throw UpdateFailure::installation("the process that asked is not the installed application");
    }
    if (ownBundle() != clean(plan.source)) {
        throw UpdateFailure::installation("helper does not run from the new bundle");
    }
    if (hash(targetExecutable) != plan.oldHash || hash(BundleInfo::mainExecutable(plan.source)) != plan.newHash) {
        throw UpdateFailure::installation("executables differ from the plan");
    }
    verify(plan.source, plan.team, plan.version);
    verify(plan.target, plan.team, std::nullopt, CodeSignature::CertificateTime::ignored);
    const std::optional<FileDescriptor> lock = platform.lockExclusively(environment_.updateRoot + QLatin1Char('/') +
                                                                        QLatin1String(UpdateRecovery::lockFileName));
    if (!lock) {
        throw UpdateFailure::installation("another installation is running");
    }

    // Phase B — hand-over: tell the parent, then wait for it to quit. Recorded first: once the parent
    // quits, only this process knows about the installation, and it may not live to report it.
    const UpdateRecovery recovery(environment_);
    recovery.begin(planPath, plan.nonce);
    try {
        platform.writeAtomically(folderOf(planPath) + QLatin1Char('/') + QLatin1String(readinessFile),
                                 plan.nonce.toUtf8(), 0600);
    } catch (...) {
        // The parent, still waiting for the readiness, reports this one.
        recovery.finish();
        throw;
    }
    waitForParentExit(plan);

    // Phase C — exchange; from here on a failure rolls back.
    const QString staged = UpdateRecovery::stagedPath(plan.target, plan.nonce);
    exchangeAndLaunch(planPath, plan, staged);
    recovery.finish();

    // Installed: keep the old bundle in the plan folder, leave nothing next to the target.
    keepOldBundle(plan, staged, folderOf(planPath) + QLatin1Char('/') + QLatin1String(keptBundle));
    platform.syncFolder(folderOf(plan.target));
    platform.syncFolder(folderOf(planPath));
}

void UpdateInstaller::keepOldBundle(const UpdateInstallPlan& plan, const QString& staged, const QString& kept) const
{
    const UpdatePlatform& platform = *environment_.platform;
    if (platform.move(staged, kept) == 0) {
        return;
    }
    // Another file system: copy. The staged bundle is the only copy of the old version, so it goes only
    // once the copy is known to be whole: the old bundle, still sealed and signed by the team.
    try {
        platform.copyTree(staged, kept);
    } catch (const std::exception&) {
        return;
    }
    bool whole = false;
    try {
        verify(kept, plan.team, std::nullopt, CodeSignature::CertificateTime::ignored);
        whole = hashEquals(BundleInfo::mainExecutable(kept), plan.oldHash);
        // The staged bundle goes only once its copy is on the disk.
        platform.syncTree(kept);
        platform.syncFolder(folderOf(kept));
    } catch (const std::exception&) {
        whole = false;
    }
    platform.removeTree(whole ? staged : kept);
}

void UpdateInstaller::waitForParentExit(const UpdateInstallPlan& plan) const
{
    const auto deadline = std::chrono::steady_clock::now() + environment_.limits.parentExitWait;
    while (sameProcess(plan.parent)) {
        if (deadline <= std::chrono::steady_clock::now()) {
            throw UpdateFailure::timeout("the application did not quit");
        }
        std::this_thread::sleep_for(environment_.limits.parentExitPoll);
    }
}

void UpdateInstaller::exchangeAndLaunch(const QString& planPath, const UpdateInstallPlan& plan,
                                        const QString& staged) const
{
    const UpdatePlatform& platform = *environment_.platform;
    const QString targetExecutable = BundleInfo::mainExecutable(plan.target);
    bool exchanged = false;
    try {
        if (hash(targetExecutable) != plan.oldHash) {
            throw UpdateFailure::installation("the installed application changed meanwhile");
        }
        // Checked here, on the bundle about to be replaced: a plan is the parent's word, and a signed
        // older release (with its own helper) must not come back through one.
        if (!InstalledVersion::isOlderThan(plan.target, AppVersion(plan.version))) {
            throw UpdateFailure::invalid("the plan's version is not newer than the installed one");
        }
        try {
            platform.copyTree(plan.source, staged);
        } catch (const std::system_error& error) {
            throw UpdateFailure::installation(std::string("copy failed: ") + error.what());
        }
        verify(staged, plan.team, plan.version);
        // On the disk before it takes the target's name: after a power cut the target must not name
        // files whose data never got there. Until the exchange the old bundle stays where it is.
        try {
            platform.syncTree(staged);
        } catch (const std::system_error& error) {
            throw UpdateFailure::installation(std::string("cannot flush the copy: ") + error.what());
        }
        platform.syncFolder(folderOf(plan.target));
        if (const int error = platform.exchange(staged, plan.target); error != 0) {
            throw UpdateFailure::installation("atomic exchange failed: " + std::string(std::strerror(error)));
        }
        exchanged = true;
        platform.syncFolder(folderOf(plan.target));

        const QString signalPath = folderOf(planPath) + QLatin1Char('/') + QLatin1String(startupSignalFile);
        QFile::remove(signalPath);
        const UpdateLaunchRequest request{planPath, plan.nonce};
        start(plan.target, {QLatin1String(readyOption) + QString::fromLatin1(request.toJson().toBase64())});

        for (int attempt = 0; attempt < environment_.limits.startupSignalAttempts; ++attempt) {
            std::optional<UpdateStartupSignal> signal;
            if (const std::optional<QByteArray> bytes = readHandshake(signalPath)) {
                try {
                    signal = UpdateStartupSignal::fromJson(*bytes);
                } catch (const std::exception&) {
                    signal.reset();
                }
            }
            if (signal && signal->nonce == plan.nonce && platform.executable(signal->pid) == clean(targetExecutable)) {
                std::this_thread::sleep_for(environment_.limits.livenessWait);
                if (platform.startTime(signal->pid)) {
                    return;
                }
                break;
            }
            std::this_thread::sleep_for(environment_.limits.startupSignalPoll);
        }
        throw UpdateFailure::timeout("the new version did not come up");
    } catch (...) {
        recover(plan, staged, exchanged);
        throw;
    }
}

void UpdateInstaller::recover(const UpdateInstallPlan& plan, const QString& staged, bool exchanged) const
{
    const UpdatePlatform& platform = *environment_.platform;
    const QString targetExecutable = clean(BundleInfo::mainExecutable(plan.target));
    // Only an exchange this helper made is undone; the digests alone cannot tell when old and new
    // executables are identical.
    bool stagedIsNew = true;
    if (exchanged) {
        for (pid_t pid : platform.processesRunning(targetExecutable)) {
            if (pid != platform.currentPid()) {
                platform.forceTerminate(pid);
            }
        }
        stagedIsNew = platform.exchange(staged, plan.target) == 0;
        platform.syncFolder(folderOf(plan.target));
    }
    // A partial or refused copy, or the new bundle swapped back out: nothing anybody needs. After a
    // failed swap back the staged bundle is the old version, and it stays.
    if (stagedIsNew) {
        platform.removeTree(staged);
        platform.syncFolder(folderOf(plan.target));
    }
    if (hashEquals(targetExecutable, plan.oldHash)) {
        try {
            start(plan.target, {QLatin1String(failedOption)});
            // The relaunched version shows the failure; the next start need not.
            UpdateRecovery(environment_).finish();
        } catch (...) {
            // The user starts the application again by hand; that start reports the failure.
        }
    }
}

} // namespace vexa
