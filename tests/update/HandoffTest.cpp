#include "update/UpdateArchive.h"
#include "update/UpdateFailure.h"
#include "update/UpdateRecovery.h"

#include "HandoffFixture.h"
#include "support/RunTask.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using test::HandoffFixture;
using test::runTask;
using test::TestBundle;
using test::TestCertificates;

class Handoff : public HandoffFixture {
protected:
    QString planFolder(const QString& plan) const { return QFileInfo(plan).absolutePath(); }
    QString targetExecutable() const { return BundleInfo::mainExecutable(target); }

    // The old version runs and has handed the installation of 2.0.0 over to its helper, which is ready.
    struct HandedOver {
        std::unique_ptr<QProcess> parent;
        UpdateInstaller installer;
        QString plan;
        UpdateInstallPlan loaded;
    };
    HandedOver handOver()
    {
        auto parent = startApp(target);
        const Staged staged = stageRelease();
        UpdateInstaller installer(environment(static_cast<pid_t>(parent->processId())));
        const QString plan = installer.prepare(staged.archive, staged.release, target);
        const UpdateInstallPlan loaded = installer.load(plan);
        runTask(installer.launchHelper(plan));
        return HandedOver{std::move(parent), std::move(installer), plan, loaded};
    }

    // The helper run as our own child, so that its exit status can be read.
    int runHelper(const QString& plan, const QStringList& extra = {}) const
    {
        QProcess helper;
        helper.setProgram(BundleInfo::mainExecutable(planFolder(plan) + QStringLiteral("/extracted/VexaSubtitle.app")));
        helper.setArguments(QStringList{QStringLiteral("--apply-update"), plan} + extra);
        helper.start();
        EXPECT_TRUE(helper.waitForFinished(60000));
        return helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
    }
};

// Who signed the installed copy: the team's current leaf, or a leaf of the same team that has expired
// since it was installed. Either way a release signed by the current leaf installs.
enum class InstalledSigner { current, expired };

class HandoffOver : public Handoff, public ::testing::WithParamInterface<InstalledSigner> {};

TEST_P(HandoffOver, NewVersionTakesOverAndTheOldOneIsKept)
{
    if (GetParam() == InstalledSigner::expired) {
        TestCertificates::LeafOptions expired;
        expired.notBefore = std::chrono::hours(-48);
        expired.notAfter = std::chrono::hours(-24);
        TestBundle::sign(target, TestCertificates::leaf(authority, expired), options(QStringLiteral("1.0.0")));
    }
    const HandedOver handed = handOver();
    QProcess* parent = handed.parent.get();
    const QString& plan = handed.plan;
    const UpdateInstallPlan& loaded = handed.loaded;
    EXPECT_EQ(QFile(planFolder(plan) + QStringLiteral("/helper-ready")).size(), loaded.nonce.size());
    // The old application quits, as the update controller makes it do.
    parent->terminate();
    ASSERT_TRUE(parent->waitForFinished(10000));

    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(planFolder(plan) + QStringLiteral("/previous.app")); }, 60s));
    EXPECT_TRUE(waitUntil([&] { return processesUnder(planFolder(plan)).empty(); }, 10s)) << "the helper is done";
    EXPECT_EQ(versionOf(target), QStringLiteral("2.0.0"));
    EXPECT_EQ(UpdateInstaller::hash(targetExecutable()), loaded.newHash);
    EXPECT_EQ(versionOf(planFolder(plan) + QStringLiteral("/previous.app")), QStringLiteral("1.0.0"));
    EXPECT_TRUE(stagedCopies().isEmpty());
    EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("VexaSubtitle.app")});

    // The new version runs from the target, started with the launch request, and signalled.
    const std::vector<pid_t> running = platform.processesRunning(targetExecutable());
    ASSERT_EQ(running.size(), 1u);
    EXPECT_TRUE(commandLine(running[0]).value(1).startsWith(QStringLiteral("--update-ready=")));
    QFile signal(planFolder(plan) + QStringLiteral("/app-started"));
    ASSERT_TRUE(signal.open(QIODevice::ReadOnly));
    const UpdateStartupSignal startup = UpdateStartupSignal::fromJson(signal.readAll());
    EXPECT_EQ(startup.nonce, loaded.nonce);
    EXPECT_EQ(startup.pid, running[0]);
}

INSTANTIATE_TEST_SUITE_P(InstalledSigners, HandoffOver,
                         ::testing::Values(InstalledSigner::current, InstalledSigner::expired),
                         [](const ::testing::TestParamInfo<InstalledSigner>& info) {
                             return info.param == InstalledSigner::current ? "CurrentLeaf" : "ExpiredLeaf";
                         });

TEST_F(Handoff, NewVersionDyingAfterItsSignalIsRolledBack)
{
    const HandedOver handed = handOver();
    QProcess* parent = handed.parent.get();
    const QString& plan = handed.plan;
    const UpdateInstallPlan& loaded = handed.loaded;
    parent->terminate();
    ASSERT_TRUE(parent->waitForFinished(10000));

    // The new version signals, then dies well within the helper's one-second liveness wait.
    const QString signalPath = planFolder(plan) + QStringLiteral("/app-started");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(signalPath); }, 60s));
    QFile signal(signalPath);
    ASSERT_TRUE(signal.open(QIODevice::ReadOnly));
    const pid_t newPid = UpdateStartupSignal::fromJson(signal.readAll()).pid;
    // Late enough for the helper (polling every 100 ms) to have accepted the signal, early enough to
    // fall inside its liveness wait.
    QThread::msleep(400);
    ASSERT_EQ(::kill(newPid, SIGKILL), 0);

    // The old version comes back, told that the update failed.
    std::vector<pid_t> restarted;
    ASSERT_TRUE(waitUntil(
        [&] {
            restarted = platform.processesRunning(targetExecutable());
            return restarted.size() == 1 && commandLine(restarted[0]).value(1) == QStringLiteral("--update-failed");
        },
        30s))
        << [&] {
               QString running;
               for (pid_t pid : processesUnder(root)) {
                   running += commandLine(pid).join(QLatin1Char(' ')) + QLatin1Char(';');
               }
               return (QStringLiteral("target ") + versionOf(target) + QStringLiteral(", running: ") + running +
                       QStringLiteral(", staged: ") + stagedCopies().join(QLatin1Char(',')))
                   .toStdString();
           }();
    EXPECT_TRUE(waitUntil([&] { return processesUnder(planFolder(plan)).empty(); }, 10s)) << "the helper is done";
    EXPECT_EQ(versionOf(target), QStringLiteral("1.0.0"));
    EXPECT_EQ(UpdateInstaller::hash(targetExecutable()), loaded.oldHash);
    EXPECT_FALSE(QFileInfo::exists(planFolder(plan) + QStringLiteral("/previous.app")));
    // The new bundle, swapped back out, is not left beside the old one.
    EXPECT_TRUE(stagedCopies().isEmpty());
}

// Where the helper is when it dies: still waiting for the old version to quit, just after it quit,
// copying the new bundle beside the installed one, checking the whole copy, just past the exchange,
// after relaunching, or done.
enum class Moment { waitingForParent, parentGone, copying, copied, exchanged, relaunched, installed };

class HandoffKilled : public Handoff, public ::testing::WithParamInterface<Moment> {
protected:
    // Polls more often than the fixture's wait: a copy of the bundle takes a few milliseconds.
    static bool reached(const std::function<bool()>& condition)
    {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            QThread::usleep(200);
        }
        return true;
    }

    bool newVersionRunning() const
    {
        for (pid_t pid : platform.processesRunning(targetExecutable())) {
            if (commandLine(pid).value(1).startsWith(QStringLiteral("--update-ready="))) {
                return true;
            }
        }
        return false;
    }
};

TEST_P(HandoffKilled, NextStartNoticesAnUnfinishedInstallationAndLeavesOnlyTheBundle)
{
    const Moment moment = GetParam();
    const HandedOver handed = handOver();
    QProcess* parent = handed.parent.get();
    const QString& plan = handed.plan;
    const UpdateInstallPlan& loaded = handed.loaded;
    const std::vector<pid_t> helpers = processesUnder(planFolder(plan));
    ASSERT_EQ(helpers.size(), 1u);
    const pid_t helper = helpers[0];
    if (moment != Moment::installed) {
        // The new version finds another nonce in the plan and never proves that it runs: the helper
        // cannot finish, so wherever the kill lands, the installation is unfinished.
        UpdateInstallPlan changed = loaded;
        changed.nonce = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        platform.writeAtomically(plan, changed.toJson(), 0600);
    }
    if (moment == Moment::waitingForParent) {
        ASSERT_EQ(::kill(helper, SIGKILL), 0);
    }
    parent->terminate();
    ASSERT_TRUE(parent->waitForFinished(10000));

    const UpdateRecovery recovery(environment(::getpid()));
    const QString stagedBundle = UpdateRecovery::stagedPath(target, loaded.nonce);
    switch (moment) {
    case Moment::waitingForParent:
        break;
    case Moment::parentGone:
        ASSERT_EQ(::kill(helper, SIGKILL), 0);
        break;
    case Moment::copying:
        ASSERT_TRUE(reached([&] { return QFileInfo::exists(stagedBundle); }));
        ASSERT_EQ(::kill(helper, SIGKILL), 0);
        break;
    case Moment::copied: {
        const qint64 size = QFileInfo(BundleInfo::mainExecutable(loaded.source)).size();
        ASSERT_TRUE(reached([&] {
            return QFileInfo(BundleInfo::mainExecutable(stagedBundle)).size() == size ||
                   versionOf(target) == QStringLiteral("2.0.0");
        }));
        ASSERT_EQ(::kill(helper, SIGKILL), 0);
        break;
    }
    case Moment::exchanged:
        ASSERT_TRUE(reached([&] { return versionOf(target) == QStringLiteral("2.0.0"); }));
        ASSERT_EQ(::kill(helper, SIGKILL), 0);
        break;
    case Moment::relaunched: {
        ASSERT_TRUE(reached([&] { return newVersionRunning(); }));
        // A start while the helper lives leaves its staged bundle (the old version now) alone.
        const UpdateRecovery::Findings meanwhile = recovery.atStart(target);
        EXPECT_FALSE(meanwhile.interrupted);
        EXPECT_TRUE(meanwhile.removed.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(stagedBundle));
        ASSERT_EQ(::kill(helper, SIGKILL), 0);
        break;
    }
    case Moment::installed:
        ASSERT_TRUE(waitUntil([&] { return processesUnder(planFolder(plan)).empty(); }, 60s));
        break;
    }
    ASSERT_TRUE(waitUntil([&] { return processesUnder(planFolder(plan)).empty(); }, 10s)) << "the helper is gone";
    // The user quits whatever runs, and starts the application again.
    stopEverythingUnder(root);

    const UpdateRecovery::Findings next = recovery.atStart(target);
    EXPECT_EQ(next.interrupted, moment != Moment::installed);
    EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("VexaSubtitle.app")});
    // The installed bundle is one whole version, as signed.
    const QString version = versionOf(target);
    ASSERT_TRUE(version == QStringLiteral("1.0.0") || version == QStringLiteral("2.0.0")) << version.toStdString();
    EXPECT_NO_THROW(handed.installer.verify(target, loaded.team, version, CodeSignature::CertificateTime::ignored));
    EXPECT_EQ(UpdateInstaller::hash(targetExecutable()),
              version == QStringLiteral("1.0.0") ? loaded.oldHash : loaded.newHash);
    EXPECT_EQ(moment == Moment::installed, version == QStringLiteral("2.0.0") &&
                                               QFileInfo::exists(planFolder(plan) + QStringLiteral("/previous.app")));
    // The alert says the previous version is still installed: only where that is true.
    EXPECT_EQ(next.failed, version == QStringLiteral("1.0.0"));
    if (moment == Moment::waitingForParent) {
        EXPECT_TRUE(next.failed);
    }
    if (moment == Moment::exchanged || moment == Moment::relaunched) {
        EXPECT_FALSE(next.failed);
    }
    // Found once.
    EXPECT_FALSE(recovery.atStart(target).interrupted);
}

INSTANTIATE_TEST_SUITE_P(Moments, HandoffKilled,
                         ::testing::Values(Moment::waitingForParent, Moment::parentGone, Moment::copying,
                                           Moment::copied, Moment::exchanged, Moment::relaunched, Moment::installed),
                         [](const ::testing::TestParamInfo<Moment>& info) {
                             switch (info.param) {
                             case Moment::waitingForParent:
                                 return "WaitingForTheParent";
                             case Moment::parentGone:
                                 return "ParentGone";
                             case Moment::copying:
                                 return "Copying";
                             case Moment::copied:
                                 return "Copied";
                             case Moment::exchanged:
                                 return "Exchanged";
                             case Moment::relaunched:
                                 return "Relaunched";
                             case Moment::installed:
                                 return "Installed";
                             }
                             return "";
                         });

// A plan that prepare() would never write: a genuinely signed older release, with its own helper,
// named as the replacement of the running version.
TEST_F(Handoff, PlanForAnOlderReleaseIsRefusedAndTheOldVersionComesBackWithTheAlert)
{
    auto parent = startApp(target);
    const pid_t parentPid = static_cast<pid_t>(parent->processId());
    const Staged older = stageRelease(QStringLiteral("0.9.0"));
    std::vector<UpdateArchive::FolderMode> folderModes;
    const QString source = UpdateArchive::extract(older.archive, &folderModes);
    UpdateArchive::applyFolderModes(folderModes);
    const UpdateInstaller installer(environment(parentPid));
    const std::optional<UpdatePlatform::StartTime> started = platform.startTime(parentPid);
    ASSERT_TRUE(started);
    UpdateInstallPlan plan;
    plan.target = target;
    plan.source = source;
    plan.parent = UpdateProcessIdentity{parentPid, started->seconds, started->microseconds};
    plan.oldHash = UpdateInstaller::hash(targetExecutable());
    plan.newHash = UpdateInstaller::hash(BundleInfo::mainExecutable(source));
    plan.version = QStringLiteral("0.9.0");
    plan.team = installer.verify(target, std::nullopt, std::nullopt);
    plan.nonce = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString planPath = planFolder(older.archive) + QStringLiteral("/install.json");
    platform.writeAtomically(planPath, plan.toJson(), 0600);

    // The old version hands over and quits, as it would for any plan its helper admits.
    runTask(installer.launchHelper(planPath));
    parent->terminate();
    ASSERT_TRUE(parent->waitForFinished(10000));
    ASSERT_TRUE(waitUntil([&] { return processesUnder(planFolder(planPath)).empty(); }, 60s)) << "the helper is done";

    EXPECT_EQ(versionOf(target), QStringLiteral("1.0.0"));
    EXPECT_EQ(UpdateInstaller::hash(targetExecutable()), plan.oldHash);
    EXPECT_TRUE(stagedCopies().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(planFolder(planPath) + QStringLiteral("/previous.app")));
    // What runs is the installed version, told that the update failed.
    const std::vector<pid_t> running = platform.processesRunning(targetExecutable());
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(commandLine(running[0]).mid(1), QStringList{QStringLiteral("--update-failed")});
}

TEST_F(Handoff, HelperRefusesWhatItCannotTrust)
{
    auto parent = startApp(target);
    const Staged staged = stageRelease();
    const UpdateInstaller installer(environment(static_cast<pid_t>(parent->processId())));
    const QString plan = installer.prepare(staged.archive, staged.release, target);
    const QString readiness = planFolder(plan) + QStringLiteral("/helper-ready");
    const QString oldHash = UpdateInstaller::hash(targetExecutable());

    // A second installation holds the lock.
    {
        const std::optional<FileDescriptor> lock = platform.lockExclusively(updates + QStringLiteral("/install.lock"));
        ASSERT_TRUE(lock);
        EXPECT_EQ(runHelper(plan), 1);
        EXPECT_FALSE(QFileInfo::exists(readiness));
    }
    // Further arguments after the plan.
    EXPECT_EQ(runHelper(plan, {QStringLiteral("--update-failed")}), 1);
    EXPECT_FALSE(QFileInfo::exists(readiness));

    // The parent's pid now belongs to a process with another start time.
    UpdateInstallPlan reused = installer.load(plan);
    reused.parent.startedMicroseconds += 1;
    platform.writeAtomically(plan, reused.toJson(), 0600);
    EXPECT_EQ(runHelper(plan), 1);
    EXPECT_FALSE(QFileInfo::exists(readiness));

    EXPECT_EQ(UpdateInstaller::hash(targetExecutable()), oldHash);
    EXPECT_EQ(parent->state(), QProcess::Running);
}

TEST_F(Handoff, ApplyUpdateNeedsExactlyOnePlan)
{
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--apply-update")},
          QStringList{QStringLiteral("--apply-update"), updates + QStringLiteral("/X/install.json")},
          QStringList{QStringLiteral("--apply-update"), QStringLiteral("a"), QStringLiteral("b")}}) {
        QProcess helper;
        helper.start(BundleInfo::mainExecutable(target), arguments);
        ASSERT_TRUE(helper.waitForFinished(30000));
        EXPECT_EQ(helper.exitCode(), 1) << arguments.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_EQ(QDir(updates).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

} // namespace
} // namespace vexa
