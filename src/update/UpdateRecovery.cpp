#include "update/UpdateRecovery.h"

#include "update/BundleInfo.h"
#include "update/UpdateInstallPlan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace vexa {
namespace {

constexpr char stagedPrefix[] = ".VexaSubtitle.previous-";
constexpr char stagedSuffix[] = ".app";

} // namespace

UpdateRecovery::UpdateRecovery(UpdateInstaller::Environment environment) : environment_(std::move(environment)) {}

QString UpdateRecovery::stagedPath(const QString& target, const QString& nonce)
{
    return QFileInfo(target).absolutePath() + QLatin1Char('/') + QLatin1String(stagedPrefix) + nonce +
           QLatin1String(stagedSuffix);
}

bool UpdateRecovery::isStagedName(const QString& name)
{
    // A plan's nonce is a UUID; nothing else beside the bundle is the helper's.
    static const QRegularExpression pattern(QStringLiteral("^\\.VexaSubtitle\\.previous-[0-9A-Fa-f-]{36}\\.app$"));
    return pattern.match(name).hasMatch();
}

QString UpdateRecovery::inUpdateRoot(const char* name) const
{
    return environment_.updateRoot + QLatin1Char('/') + QLatin1String(name);
}

void UpdateRecovery::begin(const QString& planPath, const QString& nonce) const
{
    environment_.platform->writeAtomically(inUpdateRoot(recordFileName), UpdateLaunchRequest{planPath, nonce}.toJson(),
                                           0600);
}

void UpdateRecovery::finish() const
{
    QFile::remove(inUpdateRoot(recordFileName));
    environment_.platform->syncFolder(environment_.updateRoot);
}

bool UpdateRecovery::landed(const QString& record) const
{
    // Anything unreadable counts as not landed: better one alert too many than a silent failure.
    // Only plain files are opened: a start must not hang on a pipe put in their place.
    auto plainFile = [](const QString& path) { return !QFileInfo(path).isSymLink() && QFileInfo(path).isFile(); };
    try {
        QFile file(record);
        if (!plainFile(record) || !file.open(QIODevice::ReadOnly) || file.size() > UpdateInstaller::maximumPlanSize) {
            return false;
        }
        const UpdateLaunchRequest request = UpdateLaunchRequest::fromJson(file.readAll());
        if (!plainFile(request.plan)) {
            return false;
        }
        const UpdateInstallPlan plan = UpdateInstaller(environment_).load(request.plan);
        // What is installed decides, not how far the helper got.
        return UpdateInstaller::hash(BundleInfo::mainExecutable(plan.target)) == plan.newHash;
    } catch (const std::exception&) {
        return false;
    }
}

UpdateRecovery::Findings UpdateRecovery::atStart(const QString& runningBundle) const
{
    Findings findings;
    const UpdatePlatform& platform = *environment_.platform;
    if (!QFileInfo(environment_.updateRoot).isDir()) {
        return findings;
    }
    // Held until the end: a helper starting meanwhile fails on it instead of finding its copy gone.
    const std::optional<FileDescriptor> lock = platform.lockExclusively(inUpdateRoot(lockFileName));
    if (!lock) {
        return findings;
    }
    const QString record = inUpdateRoot(recordFileName);
    if (QFileInfo(record).isFile() || QFileInfo(record).isSymLink()) {
        findings.interrupted = true;
        findings.failed = !landed(record);
        QFile::remove(record);
        platform.syncFolder(environment_.updateRoot);
    }
    if (runningBundle.isEmpty()) {
        return findings;
    }
    const QString bundle = QDir::cleanPath(QFileInfo(runningBundle).absoluteFilePath());
    const QString canonicalBundle = QFileInfo(bundle).canonicalFilePath();
    const QString folder = QFileInfo(bundle).absolutePath();
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        if (!isStagedName(name) || path == bundle || QFileInfo(path).canonicalFilePath() == canonicalBundle) {
            continue;
        }
        platform.removeTree(path);
        findings.removed.append(path);
    }
    if (!findings.removed.isEmpty()) {
        platform.syncFolder(folder);
    }
    return findings;
}

} // namespace vexa
