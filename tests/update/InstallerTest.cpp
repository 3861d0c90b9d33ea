#include "update/UpdateFailure.h"

#include "HandoffFixture.h"

#include <nlohmann/json.hpp>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexa {
namespace {

using namespace std::chrono_literals;
using test::HandoffFixture;
using test::TestBundle;
using test::TestCertificates;

UpdateFailure::Kind failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const UpdateFailure& failure) {
        return failure.kind();
    }
    ADD_FAILURE() << "no UpdateFailure";
    return UpdateFailure::Kind::timeout;
}

class Installer : public HandoffFixture {
protected:
    // A plan folder with an (empty) unpacked bundle and a well-formed plan.
    QString writePlan(const std::function<void(UpdateInstallPlan&)>& change = {},
                      const QString& name = QStringLiteral("install.json"))
    {
        const QString folder = updates + QStringLiteral("/PLAN");
        QDir().mkpath(folder + QStringLiteral("/extracted/VexaSubtitle.app"));
        UpdateInstallPlan plan;
        plan.target = target;
        plan.source = folder + QStringLiteral("/extracted/VexaSubtitle.app");
        plan.parent = UpdateProcessIdentity{1, 2, 3};
        plan.oldHash = QString(64, QLatin1Char('a'));
        plan.newHash = QString(64, QLatin1Char('b'));
        plan.version = QStringLiteral("2.0.0");
        plan.team = QStringLiteral("VEXATEAM01");
        plan.nonce = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        if (change) {
            change(plan);
        }
        const QString path = folder + QLatin1Char('/') + name;
        TestBundle::writeFile(path, plan.toJson(), 0600);
        return path;
    }

    UpdateInstaller installer() const { return UpdateInstaller(environment(::getpid())); }
};

TEST_F(Installer, PlanFilesAreCheckedBeforeUse)
{
    const UpdateInstaller checker = installer();
    EXPECT_EQ(checker.load(writePlan()).version, QStringLiteral("2.0.0"));

    const std::vector<std::pair<const char*, std::function<void(UpdateInstallPlan&)>>> broken{
        {"source outside the plan folder", [&](UpdateInstallPlan& p) { p.source = target; }},
        {"source not a bundle", [&](UpdateInstallPlan& p) { p.source = QFileInfo(p.source).path(); }},
        {"digest of 63", [](UpdateInstallPlan& p) { p.oldHash.chop(1); }},
        {"digest of 65", [](UpdateInstallPlan& p) { p.newHash += QLatin1Char('0'); }},
        {"nonce not a UUID", [](UpdateInstallPlan& p) { p.nonce = QStringLiteral("not-a-uuid"); }},
        {"nonce in braces", [](UpdateInstallPlan& p) { p.nonce = QLatin1Char('{') + p.nonce + QLatin1Char('}'); }},
    };
    for (const auto& [name, change] : broken) {
        EXPECT_EQ(failureOf([&] { checker.load(writePlan(change)); }), UpdateFailure::Kind::invalid) << name;
    }
    // Named otherwise, outside the updates folder, reached through a link.
    EXPECT_EQ(failureOf([&] { checker.load(writePlan({}, QStringLiteral("plan.json"))); }),
              UpdateFailure::Kind::invalid);
    const QString outside = root + QStringLiteral("/install.json");
    QFile::copy(writePlan(), outside);
    EXPECT_EQ(failureOf([&] { checker.load(outside); }), UpdateFailure::Kind::invalid);
    ASSERT_EQ(::symlink((updates + QStringLiteral("/PLAN")).toLocal8Bit().constData(),
                        (updates + QStringLiteral("/LINK")).toLocal8Bit().constData()),
              0);
    EXPECT_EQ(failureOf([&] { checker.load(updates + QStringLiteral("/LINK/install.json")); }),
              UpdateFailure::Kind::invalid);

    // Size: below 16,384 bytes only. Padding with spaces keeps the JSON valid.
    const QString path = writePlan();
    QByteArray bytes = QFile(path).exists() ? [&] {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }()
                                           : QByteArray();
    TestBundle::writeFile(path, bytes + QByteArray(16383 - bytes.size(), ' '), 0600);
    EXPECT_NO_THROW(checker.load(path));
    TestBundle::writeFile(path, bytes + QByteArray(16384 - bytes.size(), ' '), 0600);
    EXPECT_EQ(failureOf([&] { checker.load(path); }), UpdateFailure::Kind::invalid);
    // Not a plan at all: the JSON error.
    TestBundle::writeFile(path, "{\"target\": 5}", 0600);
    EXPECT_THROW(checker.load(path), nlohmann::json::exception);
}

TEST_F(Installer, VerifyBindsIdentifierExecutableVersionAndTeam)
{
    const UpdateInstaller checker = installer();
    EXPECT_EQ(checker.verify(target, std::nullopt, std::nullopt), QStringLiteral("VEXATEAM01"));
    EXPECT_EQ(checker.verify(target, QStringLiteral("VEXATEAM01"), QStringLiteral("1.0.0")),
              QStringLiteral("VEXATEAM01"));
    EXPECT_EQ(failureOf([&] { checker.verify(target, QStringLiteral("OTHERTEAM1"), std::nullopt); }),
              UpdateFailure::Kind::signature);
    EXPECT_EQ(failureOf([&] { checker.verify(target, std::nullopt, QStringLiteral("1.0")); }),
              UpdateFailure::Kind::signature);

    auto bundleWith = [&](const QString& name, const std::function<void(TestBundle::Options&)>& change,
                          const TestCertificates::Identity& identity) {
        TestBundle::Options options = this->options(QStringLiteral("1.0.0"));
        options.executableSource.clear();
        change(options);
        const QString path = root + QLatin1Char('/') + name + QStringLiteral("/VexaSubtitle.app");
        TestBundle::createSigned(path, identity, options);
        return path;
    };
    TestCertificates::LeafOptions otherTeam;
    otherTeam.team = QStringLiteral("OTHERTEAM1");
    TestCertificates::LeafOptions badTeam;
    badTeam.team = QStringLiteral("vexateam01");
    const QString other = bundleWith(
        QStringLiteral("other-team"), [](auto&) {}, TestCertificates::leaf(authority, otherTeam));
    EXPECT_EQ(checker.verify(other, std::nullopt, std::nullopt), QStringLiteral("OTHERTEAM1"));
    EXPECT_EQ(failureOf([&] { checker.verify(other, QStringLiteral("VEXATEAM01"), std::nullopt); }),
              UpdateFailure::Kind::signature);
    const std::vector<QString> refused{
        bundleWith(
            QStringLiteral("malformed-team"), [](auto&) {}, TestCertificates::leaf(authority, badTeam)),
        bundleWith(
            QStringLiteral("other-identifier"), [](auto& o) { o.identifier = QStringLiteral("org.example.other"); },
            signer),
        bundleWith(
            QStringLiteral("other-executable"), [](auto& o) { o.executableName = QStringLiteral("Other"); }, signer),
        bundleWith(
            QStringLiteral("other-root"), [](auto&) {},
            TestCertificates::leaf(TestCertificates::authority(QStringLiteral("Stranger")), {})),
    };
    for (const QString& bundle : refused) {
        EXPECT_EQ(failureOf([&] { checker.verify(bundle, std::nullopt, std::nullopt); }),
                  UpdateFailure::Kind::signature)
            << bundle.toStdString();
    }
    // A bundle reached through a link, and a folder that is not a bundle.
    ::symlink(target.toLocal8Bit().constData(), (root + QStringLiteral("/Linked.app")).toLocal8Bit().constData());
    EXPECT_EQ(failureOf([&] { checker.verify(root + QStringLiteral("/Linked.app"), std::nullopt, std::nullopt); }),
              UpdateFailure::Kind::signature);
    EXPECT_EQ(failureOf([&] { checker.verify(apps, std::nullopt, std::nullopt); }), UpdateFailure::Kind::signature);
}

TEST_F(Installer, PrepareWritesAPlanOnlyForANewerBundleOfTheSameTeam)
{
    const UpdateInstaller preparer = installer();
    const Staged staged = stageRelease();
    const QString plan = preparer.prepare(staged.archive, staged.release, target);
    EXPECT_EQ(plan, QFileInfo(staged.archive).path() + QStringLiteral("/install.json"));
    struct stat info {};
    ASSERT_EQ(::stat(plan.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const UpdateInstallPlan loaded = preparer.load(plan);
    EXPECT_EQ(loaded.target, target);
    EXPECT_EQ(loaded.source, QFileInfo(staged.archive).path() + QStringLiteral("/extracted/VexaSubtitle.app"));
    EXPECT_EQ(loaded.parent.pid, ::getpid());
    const auto started = platform.startTime(::getpid());
    ASSERT_TRUE(started);
    EXPECT_EQ(loaded.parent.startedSeconds, started->seconds);
    EXPECT_EQ(loaded.parent.startedMicroseconds, started->microseconds);
    EXPECT_EQ(loaded.oldHash, UpdateInstaller::hash(BundleInfo::mainExecutable(target)));
    EXPECT_EQ(loaded.newHash, UpdateInstaller::hash(BundleInfo::mainExecutable(loaded.source)));
    EXPECT_NE(loaded.oldHash, loaded.newHash);
    EXPECT_EQ(loaded.version, QStringLiteral("2.0.0"));
    EXPECT_EQ(loaded.team, QStringLiteral("VEXATEAM01"));

    // Refusals, each on a fresh download.
    Staged wrongDigest = stageRelease();
    wrongDigest.release.sha256 = QString(64, QLatin1Char('0'));
    EXPECT_EQ(failureOf([&] { preparer.prepare(wrongDigest.archive, wrongDigest.release, target); }),
              UpdateFailure::Kind::invalid);
    const Staged notNewer = stageRelease(QStringLiteral("1.0.0"));
    EXPECT_EQ(failureOf([&] { preparer.prepare(notNewer.archive, notNewer.release, target); }),
              UpdateFailure::Kind::invalid);
    const Staged twoParts = stageRelease(QStringLiteral("2.0"));
    EXPECT_EQ(failureOf([&] { preparer.prepare(twoParts.archive, twoParts.release, target); }),
              UpdateFailure::Kind::signature);
    TestCertificates::LeafOptions otherTeam;
    otherTeam.team = QStringLiteral("OTHERTEAM1");
    const TestCertificates::Identity stranger = TestCertificates::leaf(authority, otherTeam);
    const Staged otherSigner = stageRelease(QStringLiteral("2.0.0"), [&](const QString& bundle) {
        TestBundle::sign(bundle, stranger, options(QStringLiteral("2.0.0")));
    });
    EXPECT_EQ(failureOf([&] { preparer.prepare(otherSigner.archive, otherSigner.release, target); }),
              UpdateFailure::Kind::signature);
    const QString outside = root + QStringLiteral("/update.zip");
    QFile::copy(staged.archive, outside);
    EXPECT_EQ(failureOf([&] { preparer.prepare(outside, staged.release, target); }), UpdateFailure::Kind::invalid);
    EXPECT_EQ(versionOf(target), QStringLiteral("1.0.0"));
}

TEST_F(Installer, StartupSignalOnlyForTheRightPlanAndProcess)
{
    // The running program is the new build at the target place.
    const QString targetExecutable = BundleInfo::mainExecutable(target);
    UpdateInstallPlan plan;
    const QString planPath = writePlan([&](UpdateInstallPlan& p) {
        p.newHash = UpdateInstaller::hash(targetExecutable);
        plan = p;
    });
    const UpdateInstaller newApp(environment(4242, targetExecutable));
    const QString signalPath = QFileInfo(planPath).path() + QStringLiteral("/app-started");
    auto argument = [&](const QString& nonce) {
        return QStringLiteral("--update-ready=") +
               QString::fromLatin1(UpdateLaunchRequest{planPath, nonce}.toJson().toBase64());
    };
    const QString program = QStringLiteral("VexaSubtitle");

    const std::vector<QStringList> ignored{
        {program, argument(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())},
        {program, argument(plan.nonce), QStringLiteral("--update-failed")},
        {program, QStringLiteral("--update-ready=%%%not-base64")},
        {program, QStringLiteral("--update-ready=") + QString::fromLatin1(QByteArray("{\"plan\":1}").toBase64())},
        {program},
    };
    for (const QStringList& arguments : ignored) {
        newApp.signalStartupWith(arguments);
        EXPECT_FALSE(QFileInfo::exists(signalPath)) << arguments.join(QLatin1Char(' ')).toStdString();
    }
    // Another program than the plan's target.
    UpdateInstaller(environment(4242, QStringLiteral("/usr/bin/VexaSubtitle.app/Contents/MacOS/VexaSubtitle")))
        .signalStartupWith({program, argument(plan.nonce)});
    EXPECT_FALSE(QFileInfo::exists(signalPath));

    newApp.signalStartupWith({program, argument(plan.nonce)});
    QFile signal(signalPath);
    ASSERT_TRUE(signal.open(QIODevice::ReadOnly));
    const UpdateStartupSignal written = UpdateStartupSignal::fromJson(signal.readAll());
    EXPECT_EQ(written.nonce, plan.nonce);
    EXPECT_EQ(written.pid, 4242);
}

TEST_F(Installer, HelperGivesUpOnAParentThatNeverQuits)
{
    auto parent = startApp(target);
    const Staged staged = stageRelease();
    const pid_t parentPid = static_cast<pid_t>(parent->processId());
    const QString plan = UpdateInstaller(environment(parentPid)).prepare(staged.archive, staged.release, target);
    const QString source = QFileInfo(plan).path() + QStringLiteral("/extracted/VexaSubtitle.app");
    UpdateInstaller::Environment helperEnvironment = environment(::getpid(), BundleInfo::mainExecutable(source));
    helperEnvironment.limits.parentExitWait = 500ms;
    const UpdateInstaller helper(helperEnvironment);

    EXPECT_EQ(failureOf([&] { helper.apply(plan); }), UpdateFailure::Kind::timeout);
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(plan).path() + QStringLiteral("/helper-ready")));
    EXPECT_EQ(versionOf(target), QStringLiteral("1.0.0"));
    EXPECT_TRUE(stagedCopies().isEmpty());
    EXPECT_EQ(parent->state(), QProcess::Running);
    // The lock went with the helper.
    EXPECT_TRUE(platform.lockExclusively(updates + QStringLiteral("/install.lock")));
}

// A file system without an atomic exchange of two entries.
class NoExchangePlatform : public LinuxUpdatePlatform {
public:
    int exchange(const QString&, const QString&) const override { return EINVAL; }
};

TEST_F(Installer, FailedExchangeLeavesTheTargetAndRestartsTheOldVersion)
{
    auto parent = startApp(target);
    const Staged staged = stageRelease();
    const QString plan = UpdateInstaller(environment(static_cast<pid_t>(parent->processId())))
                             .prepare(staged.archive, staged.release, target);
    const QString source = QFileInfo(plan).path() + QStringLiteral("/extracted/VexaSubtitle.app");
    UpdateInstaller::Environment helperEnvironment = environment(::getpid(), BundleInfo::mainExecutable(source));
    helperEnvironment.platform = std::make_shared<NoExchangePlatform>();
    // The parent quits shortly after the helper has taken over.
    std::thread quit([pid = parent->processId()] {
        std::this_thread::sleep_for(300ms);
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    });
    EXPECT_EQ(failureOf([&] { UpdateInstaller(helperEnvironment).apply(plan); }), UpdateFailure::Kind::installation);
    quit.join();
    parent->waitForFinished(10000);

    EXPECT_EQ(versionOf(target), QStringLiteral("1.0.0"));
    std::vector<pid_t> restarted;
    EXPECT_TRUE(waitUntil(
        [&] {
            restarted = platform.processesRunning(BundleInfo::mainExecutable(target));
            return restarted.size() == 1;
        },
        10s));
    if (!restarted.empty()) {
        EXPECT_EQ(commandLine(restarted[0]).mid(1), QStringList{QStringLiteral("--update-failed")});
    }
}

// What decides whether the update check offers anything at all: may this user rename entries in the
// folder that holds the installed bundle?
TEST(LinuxUpdatePlatform, WritableFollowsTheEffectiveUser)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const LinuxUpdatePlatform platform;
    const QString systems = dir.filePath(QStringLiteral("system-owned"));
    const QString users = dir.filePath(QStringLiteral("user-owned"));
    ASSERT_TRUE(QDir().mkpath(systems) && QDir().mkpath(users));
    EXPECT_TRUE(platform.writable(users));
    EXPECT_FALSE(platform.writable(dir.filePath(QStringLiteral("missing"))));
    if (::geteuid() != 0) {
        ::chmod(systems.toLocal8Bit().constData(), 0555);
        EXPECT_FALSE(platform.writable(systems));
        return;
    }
    // Root may change any folder; the case that matters is another user looking at a folder that
    // belongs to root, as with a system package.
    constexpr uid_t nobody = 65534;
    ::chmod(dir.path().toLocal8Bit().constData(), 0755);
    ::chmod(systems.toLocal8Bit().constData(), 0755);
    ASSERT_EQ(::chown(users.toLocal8Bit().constData(), nobody, nobody), 0);
    for (const auto& [folder, expected] : {std::pair{systems, false}, std::pair{users, true}}) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
                ::_exit(2);
            }
            ::_exit(platform.writable(folder) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), expected ? 1 : 0) << folder.toStdString();
    }
}

} // namespace
} // namespace vexa
