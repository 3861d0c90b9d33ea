/*
 * Tests UpdateInstaller, UpdateRecovery and LinuxUpdatePlatform inside the fixture's temporary
 * installation, mostly from the test process itself. They check that the JSON records accept only
 * whole integers in range, that plans are loaded only from canonical paths in the updates folder,
 * and that signatures bind team, identifier, executable and version. They also check when prepare
 * writes a plan and when a startup signal is written. applyInThisProcess runs the helper's apply
 * here on a substituted platform. Subclasses of LinuxUpdatePlatform inject a missing exchange, a
 * failed flush or cross-device moves, or log the order of copy, flush, exchange and move calls.
 * The last test forks to check writability as another user.
 */
#include "update/CodeSignature.h"
#include "update/UpdateFailure.h"
#include "update/UpdateRecovery.h"

#include "HandoffFixture.h"
#include "support/Unprivileged.h"
#include "support/UpdateFailureOf.h"

#include <QCryptographicHash>
#include <QSslCertificate>

#include <nlohmann/json.hpp>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace vexa {
namespace {

using test::failureOf;

using namespace std::chrono_literals;
using test::HandoffFixture;
using test::TestBundle;
using test::TestCertificates;

// Both record types must accept a pid only as a JSON integer within the 32-bit signed range, and a
// start time only as an integer within the unsigned 64-bit range. Anything else must throw a json
// exception rather than be truncated or rounded.
TEST(HandoffRecords, NumbersAreWholeIntegersInTheirRange)
{
    UpdateInstallPlan plan;
    plan.target = QStringLiteral("/opt/VexaSubtitle.app");
    plan.source = QStringLiteral("/data/updates/X/extracted/VexaSubtitle.app");
    plan.parent = UpdateProcessIdentity{7, 8, 9};
    plan.nonce = QStringLiteral("N");
    // The valid documents come from the records' own toJson, so each case changes a single field
    // of a record that otherwise loads.
    const nlohmann::json validPlan = nlohmann::json::parse(plan.toJson().toStdString());
    const nlohmann::json validSignal =
        nlohmann::json::parse(UpdateStartupSignal{QStringLiteral("N"), 7}.toJson().toStdString());
    auto bytes = [](const nlohmann::json& document) { return QByteArray::fromStdString(document.dump()); };

    // Text of the number, and whether it is taken.
    const std::vector<std::pair<const char*, bool>> pids{
        {"2147483647", true}, {"-2147483648", true}, {"2147483648", false}, {"-2147483649", false}, {"1e30", false},
        {"-1e10", false},     {"1.5", false},        {"7.0", false},        {"true", false},        {"\"7\"", false},
    };
    // Example: 2147483648, one past the 32-bit maximum, must throw. So must 7.0: it is equal in
    // value to an integer, but it is a floating-point number in JSON.
    for (const auto& [text, taken] : pids) {
        const nlohmann::json number = nlohmann::json::parse(text);
        nlohmann::json planDocument = validPlan;
        planDocument["parent"]["pid"] = number;
        nlohmann::json signalDocument = validSignal;
        signalDocument["pid"] = number;
        if (taken) {
            // get<std::int64_t> reads the expected value back. It is only called for accepted
            // texts, and all of those are integers.
            EXPECT_EQ(UpdateInstallPlan::fromJson(bytes(planDocument)).parent.pid, number.get<std::int64_t>()) << text;
            EXPECT_EQ(UpdateStartupSignal::fromJson(bytes(signalDocument)).pid, number.get<std::int64_t>()) << text;
        } else {
            EXPECT_THROW(UpdateInstallPlan::fromJson(bytes(planDocument)), nlohmann::json::exception) << text;
            EXPECT_THROW(UpdateStartupSignal::fromJson(bytes(signalDocument)), nlohmann::json::exception) << text;
        }
    }
    // 18446744073709551615 is 2^64−1, the largest uint64, and is accepted. One more is refused, as
    // are negative and fractional values.
    const std::vector<std::pair<const char*, bool>> startTimes{
        {"18446744073709551615", true},
        {"0", true},
        {"18446744073709551616", false},
        {"-1", false},
        {"1e30", false},
        {"-1e10", false},
        {"0.5", false},
    };
    // The same table is applied to both start-time fields, each changed on its own.
    for (const char* field : {"startedSeconds", "startedMicroseconds"}) {
        for (const auto& [text, taken] : startTimes) {
            nlohmann::json document = validPlan;
            document["parent"][field] = nlohmann::json::parse(text);
            if (taken) {
                const UpdateProcessIdentity parent = UpdateInstallPlan::fromJson(bytes(document)).parent;
                EXPECT_EQ(std::string(field) == "startedSeconds" ? parent.startedSeconds : parent.startedMicroseconds,
                          document["parent"][field].get<std::uint64_t>())
                    << field << " " << text;
            } else {
                EXPECT_THROW(UpdateInstallPlan::fromJson(bytes(document)), nlohmann::json::exception)
                    << field << " " << text;
            }
        }
    }
}

class Installer : public HandoffFixture {
protected:
    // A plan folder with an (empty) unpacked bundle and a well-formed plan.
    QString writePlan(const std::function<void(UpdateInstallPlan&)>& change = {},
                      const QString& name = QStringLiteral("install.json"))
    {
        // Every call writes into the same PLAN folder. A later call therefore overwrites the plan
        // file and reuses the extracted folder.
        const QString folder = updates + QStringLiteral("/PLAN");
        QDir().mkpath(folder + QStringLiteral("/extracted/VexaSubtitle.app"));
        UpdateInstallPlan plan;
        plan.target = target;
        plan.source = folder + QStringLiteral("/extracted/VexaSubtitle.app");
        plan.parent = UpdateProcessIdentity{1, 2, 3};
        // Both digests are 64 characters long, the length load accepts. The digest cases below
        // break exactly that length, by one character either way.
        plan.oldHash = QString(64, QLatin1Char('a'));
        plan.newHash = QString(64, QLatin1Char('b'));
        plan.version = QStringLiteral("2.0.0");
        plan.team = QStringLiteral("VEXATEAM01");
        // An upper-case UUID without braces, the nonce form that load accepts.
        plan.nonce = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        // change runs before the plan is written, so one field can be broken while the rest stays
        // valid.
        if (change) {
            change(plan);
        }
        const QString path = folder + QLatin1Char('/') + name;
        // Mode 0600 matches the mode prepare gives its own plans.
        TestBundle::writeFile(path, plan.toJson(), 0600);
        return path;
    }

    // An installer whose parent is this test process.
    UpdateInstaller installer() const { return UpdateInstaller(environment(::getpid())); }

    struct Applied {
        QString plan;
        std::optional<UpdateFailure::Kind> failure;
    };

    // Prepares the new release for a running old version, then runs the helper in this process on
    // `helperPlatform` while the old version quits, as it does once the helper is ready.
    Applied applyInThisProcess(std::shared_ptr<const UpdatePlatform> helperPlatform)
    {
        // The old version must be running before prepare, which records the environment's pid and
        // that process's start time as the parent.
        auto parent = startApp(target);
        const Staged staged = stageRelease();
        const QString plan = UpdateInstaller(environment(static_cast<pid_t>(parent->processId())))
                                 .prepare(staged.archive, staged.release, target);
        const QString source = QFileInfo(plan).path() + QStringLiteral("/extracted/VexaSubtitle.app");
        // The helper takes the extracted new bundle's executable as its own, and its platform is
        // replaced by the one under test.
        UpdateInstaller::Environment helperEnvironment = environment(::getpid(), BundleInfo::mainExecutable(source));
        helperEnvironment.platform = std::move(helperPlatform);
        // The parent quits shortly after the helper has taken over.
        std::thread quit([pid = parent->processId()] {
            std::this_thread::sleep_for(300ms);
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        });
        Applied applied{plan, std::nullopt};
        // An UpdateFailure becomes the returned kind. When apply returns normally, failure stays
        // empty.
        try {
            UpdateInstaller(helperEnvironment).apply(plan);
        } catch (const UpdateFailure& failure) {
            applied.failure = failure.kind();
        }
        // Joined first, so the SIGTERM has been sent before waitForFinished reaps the parent.
        quit.join();
        parent->waitForFinished(10000);
        return applied;
    }
};

TEST_F(Installer, PlanFilesAreCheckedBeforeUse)
{
    const UpdateInstaller checker = installer();
    // The unchanged plan loads, so each failure below comes from the one change applied.
    EXPECT_EQ(checker.load(writePlan()).version, QStringLiteral("2.0.0"));

    // Each change breaks one rule: the source must lie in the plan folder and be a bundle, each
    // digest must be exactly 64 characters, and the nonce must be a bare UUID.
    const std::vector<std::pair<const char*, std::function<void(UpdateInstallPlan&)>>> broken{
        {"source outside the plan folder", [&](UpdateInstallPlan& p) { p.source = target; }},
        {"source not a bundle", [&](UpdateInstallPlan& p) { p.source = QFileInfo(p.source).path(); }},
        {"digest of 63", [](UpdateInstallPlan& p) { p.oldHash.chop(1); }},
        {"digest of 65", [](UpdateInstallPlan& p) { p.newHash += QLatin1Char('0'); }},
        {"nonce not a UUID", [](UpdateInstallPlan& p) { p.nonce = QStringLiteral("not-a-uuid"); }},
        {"nonce in braces", [](UpdateInstallPlan& p) { p.nonce = QLatin1Char('{') + p.nonce + QLatin1Char('}'); }},
    };
    for (const auto& [name, broken_change] : broken) {
        const auto& change = broken_change; // a lambda may not capture a structured binding (clang 14)
        EXPECT_EQ(failureOf([&] { checker.load(writePlan(change)); }), UpdateFailure::Kind::invalid) << name;
    }
    // The target, the source and the plan itself only in canonical absolute form: every later step
    // works on the paths as written.
    const std::vector<std::pair<const char*, std::function<QString(const QString&)>>> spellings{
        {"trailing slash", [](const QString& path) { return path + QLatin1Char('/'); }},
        {"trailing dot", [](const QString& path) { return path + QStringLiteral("/."); }},
        {"empty piece",
         [](const QString& path) {
             // Example: /a/b/c becomes /a/b//c, the same file spelled with an empty piece.
             return QFileInfo(path).path() + QStringLiteral("//") + QFileInfo(path).fileName();
         }},
        {"parent piece",
         [](const QString& path) {
             // Example: /a/b/c becomes /a/b/../b/c, which resolves to the same file.
             const QString folder = QFileInfo(path).path();
             return folder + QStringLiteral("/../") + QFileInfo(folder).fileName() + QLatin1Char('/') +
                    QFileInfo(path).fileName();
         }},
    };
    for (const auto& [name, spelling] : spellings) {
        const auto& respell = spelling; // a lambda may not capture a structured binding (clang 14)
        EXPECT_EQ(
            failureOf([&] { checker.load(writePlan([&](UpdateInstallPlan& p) { p.target = respell(p.target); })); }),
            UpdateFailure::Kind::invalid)
            << "target, " << name;
        EXPECT_EQ(
            failureOf([&] { checker.load(writePlan([&](UpdateInstallPlan& p) { p.source = respell(p.source); })); }),
            UpdateFailure::Kind::invalid)
            << "source, " << name;
        // The plan path itself is respelled as well. A plan reached through a non-canonical path
        // is refused even when its content is valid.
        EXPECT_EQ(failureOf([&] { checker.load(respell(writePlan())); }), UpdateFailure::Kind::invalid)
            << "plan, " << name;
    }
    // Named otherwise, outside the updates folder, reached through a link.
    EXPECT_EQ(failureOf([&] { checker.load(writePlan({}, QStringLiteral("plan.json"))); }),
              UpdateFailure::Kind::invalid);
    // A valid plan copied out of the updates folder is refused at its new place.
    const QString outside = root + QStringLiteral("/install.json");
    QFile::copy(writePlan(), outside);
    EXPECT_EQ(failureOf([&] { checker.load(outside); }), UpdateFailure::Kind::invalid);
    // LINK, inside the updates folder, points to PLAN. Paths through it therefore stay under the
    // updates folder as written.
    ASSERT_EQ(::symlink((updates + QStringLiteral("/PLAN")).toLocal8Bit().constData(),
                        (updates + QStringLiteral("/LINK")).toLocal8Bit().constData()),
              0);
    EXPECT_EQ(failureOf([&] { checker.load(updates + QStringLiteral("/LINK/install.json")); }),
              UpdateFailure::Kind::invalid);
    // The same plan with its source spelled through the link as well: every path stays inside the
    // updates folder as written, and only where the link leads gives it away.
    writePlan([&](UpdateInstallPlan& p) { p.source = updates + QStringLiteral("/LINK/extracted/VexaSubtitle.app"); });
    // The source now matches the plan's folder as written, which leaves the link as the only
    // difference to detect.
    EXPECT_EQ(failureOf([&] { checker.load(updates + QStringLiteral("/LINK/install.json")); }),
              UpdateFailure::Kind::invalid);

    // Size: below 16,384 bytes only. Padding with spaces keeps the JSON valid.
    const QString path = writePlan();
    // Reads back the plan just written. If the file is missing, the lambda is skipped and the
    // array is empty.
    QByteArray bytes = QFile(path).exists() ? [&] {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }()
                                           : QByteArray();
    // The padding length is computed from the real plan size. The file therefore totals exactly
    // 16383 bytes here and 16384 in the next write.
    TestBundle::writeFile(path, bytes + QByteArray(16383 - bytes.size(), ' '), 0600);
    EXPECT_NO_THROW(checker.load(path));
    TestBundle::writeFile(path, bytes + QByteArray(16384 - bytes.size(), ' '), 0600);
    EXPECT_EQ(failureOf([&] { checker.load(path); }), UpdateFailure::Kind::invalid);
    // Not a plan at all: the JSON error.
    TestBundle::writeFile(path, "{\"target\": 5}", 0600);
    // Well-formed JSON with a wrong field type escapes as a json exception, not as an
    // UpdateFailure of kind invalid.
    EXPECT_THROW(checker.load(path), nlohmann::json::exception);
}

TEST_F(Installer, VerifyBindsIdentifierExecutableVersionAndTeam)
{
    const UpdateInstaller checker = installer();
    // With no team and no version required, verify returns the team of the certificate that signed
    // the bundle.
    EXPECT_EQ(checker.verify(target, std::nullopt, std::nullopt), QStringLiteral("VEXATEAM01"));
    EXPECT_EQ(checker.verify(target, QStringLiteral("VEXATEAM01"), QStringLiteral("1.0.0")),
              QStringLiteral("VEXATEAM01"));
    EXPECT_EQ(failureOf([&] { checker.verify(target, QStringLiteral("OTHERTEAM1"), std::nullopt); }),
              UpdateFailure::Kind::signature);
    // The version must match the bundle's 1.0.0. 1.0 does not match, and the mismatch is reported
    // as a signature failure.
    EXPECT_EQ(failureOf([&] { checker.verify(target, std::nullopt, QStringLiteral("1.0")); }),
              UpdateFailure::Kind::signature);

    auto bundleWith = [&](const QString& name, const std::function<void(TestBundle::Options&)>& change,
                          const TestCertificates::Identity& identity) {
        // Each bundle is 1.0.0 with one option changed and a chosen signer, in its own folder
        // under the root.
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
    // A lower-case team counts as malformed, although it differs from the valid team only in case.
    badTeam.team = QStringLiteral("vexateam01");
    const QString other = bundleWith(
        QStringLiteral("other-team"), [](auto&) {}, TestCertificates::leaf(authority, otherTeam));
    // A bundle of another team verifies on its own. Only a required team turns it away.
    EXPECT_EQ(checker.verify(other, std::nullopt, std::nullopt), QStringLiteral("OTHERTEAM1"));
    EXPECT_EQ(failureOf([&] { checker.verify(other, QStringLiteral("VEXATEAM01"), std::nullopt); }),
              UpdateFailure::Kind::signature);
    // Each refused bundle differs from an accepted one in one respect: the team's form, the bundle
    // identifier, the executable name, or a CA the installer does not trust.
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
    // A symlink to the valid target is refused, so verify does not accept a bundle reached through
    // a link.
    EXPECT_EQ(failureOf([&] { checker.verify(root + QStringLiteral("/Linked.app"), std::nullopt, std::nullopt); }),
              UpdateFailure::Kind::signature);
    // The Applications folder exists but is not a bundle.
    EXPECT_EQ(failureOf([&] { checker.verify(apps, std::nullopt, std::nullopt); }), UpdateFailure::Kind::signature);
}

TEST_F(Installer, PrepareWritesAPlanOnlyForANewerBundleOfTheSameTeam)
{
    const UpdateInstaller preparer = installer();
    const Staged staged = stageRelease();
    const QString plan = preparer.prepare(staged.archive, staged.release, target);
    // The plan is written beside the archive as install.json.
    EXPECT_EQ(plan, QFileInfo(staged.archive).path() + QStringLiteral("/install.json"));
    struct stat info {};
    ASSERT_EQ(::stat(plan.toLocal8Bit().constData(), &info), 0);
    // Only the owner may read or write the plan.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const UpdateInstallPlan loaded = preparer.load(plan);
    EXPECT_EQ(loaded.target, target);
    EXPECT_EQ(loaded.source, QFileInfo(staged.archive).path() + QStringLiteral("/extracted/VexaSubtitle.app"));
    // The recorded parent is the environment's pid together with its start time, so a later
    // process that reuses the pid can be told apart.
    EXPECT_EQ(loaded.parent.pid, ::getpid());
    const auto started = platform.startTime(::getpid());
    ASSERT_TRUE(started);
    EXPECT_EQ(loaded.parent.startedSeconds, started->seconds);
    EXPECT_EQ(loaded.parent.startedMicroseconds, started->microseconds);
    EXPECT_EQ(loaded.oldHash, UpdateInstaller::hash(BundleInfo::mainExecutable(target)));
    EXPECT_EQ(loaded.newHash, UpdateInstaller::hash(BundleInfo::mainExecutable(loaded.source)));
    // The digests differ because each version's executable carries its own trailing text.
    EXPECT_NE(loaded.oldHash, loaded.newHash);
    EXPECT_EQ(loaded.version, QStringLiteral("2.0.0"));
    EXPECT_EQ(loaded.team, QStringLiteral("VEXATEAM01"));

    // Refusals, each on a fresh download.
    Staged wrongDigest = stageRelease();
    // A digest that does not match the archive makes prepare refuse the download as invalid.
    wrongDigest.release.sha256 = QString(64, QLatin1Char('0'));
    EXPECT_EQ(failureOf([&] { preparer.prepare(wrongDigest.archive, wrongDigest.release, target); }),
              UpdateFailure::Kind::invalid);
    // The same version as the installed one is not newer, so it is refused.
    const Staged notNewer = stageRelease(QStringLiteral("1.0.0"));
    EXPECT_EQ(failureOf([&] { preparer.prepare(notNewer.archive, notNewer.release, target); }),
              UpdateFailure::Kind::invalid);
    // A bundle whose version has only two parts is refused as a signature failure.
    const Staged twoParts = stageRelease(QStringLiteral("2.0"));
    EXPECT_EQ(failureOf([&] { preparer.prepare(twoParts.archive, twoParts.release, target); }),
              UpdateFailure::Kind::signature);
    TestCertificates::LeafOptions otherTeam;
    otherTeam.team = QStringLiteral("OTHERTEAM1");
    const TestCertificates::Identity stranger = TestCertificates::leaf(authority, otherTeam);
    // The change re-signs the already signed bundle with a leaf of another team.
    const Staged otherSigner = stageRelease(QStringLiteral("2.0.0"), [&](const QString& bundle) {
        TestBundle::sign(bundle, stranger, options(QStringLiteral("2.0.0")));
    });
    EXPECT_EQ(failureOf([&] { preparer.prepare(otherSigner.archive, otherSigner.release, target); }),
              UpdateFailure::Kind::signature);
    // The same valid archive, once it sits outside the updates folder, is refused.
    const QString outside = root + QStringLiteral("/update.zip");
    QFile::copy(staged.archive, outside);
    EXPECT_EQ(failureOf([&] { preparer.prepare(outside, staged.release, target); }), UpdateFailure::Kind::invalid);
    // None of the refusals touched the installed bundle.
    EXPECT_EQ(versionOf(target), QStringLiteral("1.0.0"));
}

TEST_F(Installer, InstalledCopyIsJudgedByWhoSignedItTheNewOneAlsoByCurrency)
{
    const UpdateInstaller preparer = installer();
    TestCertificates::LeafOptions expired;
    expired.notBefore = std::chrono::hours(-48);
    expired.notAfter = std::chrono::hours(-24);
    // Valid from 48 to 24 hours ago, so the leaf has expired at every check in this test.
    const TestCertificates::Identity expiredSigner = TestCertificates::leaf(authority, expired);

    // A new bundle signed with a leaf that has expired is refused…
    const Staged expiredNew = stageRelease(QStringLiteral("2.0.0"), [&](const QString& bundle) {
        TestBundle::sign(bundle, expiredSigner, options(QStringLiteral("2.0.0")));
    });
    EXPECT_EQ(failureOf([&] { preparer.prepare(expiredNew.archive, expiredNew.release, target); }),
              UpdateFailure::Kind::signature);

    // …while an installed copy whose leaf has expired since still takes an update from a current leaf
    // of its team.
    TestBundle::sign(target, expiredSigner, options(QStringLiteral("1.0.0")));
    const Staged current = stageRelease();
    // The plan records VEXATEAM01, the team that both the expired and the current leaf carry.
    EXPECT_EQ(preparer.load(preparer.prepare(current.archive, current.release, target)).team,
              QStringLiteral("VEXATEAM01"));
}

TEST_F(Installer, ReadOnlyFoldersFromAnArchiveAreCleanedUp)
{
    // A release whose bundle folder and resources folder are read-only, as the archive records them.
    auto readOnly = [](const QString& bundle) {
        ::chmod((bundle + QStringLiteral("/Contents/Resources")).toLocal8Bit().constData(), 0555);
        ::chmod(bundle.toLocal8Bit().constData(), 0555);
    };
    TestCertificates::LeafOptions otherTeam;
    otherTeam.team = QStringLiteral("OTHERTEAM1");
    const TestCertificates::Identity stranger = TestCertificates::leaf(authority, otherTeam);
    // refused is signed by another team, so prepare fails after unpacking it. accepted is a normal
    // release. The change leaves both with read-only folders.
    const Staged refused = stageRelease(QStringLiteral("2.0.0"), [&](const QString& bundle) {
        TestBundle::sign(bundle, stranger, options(QStringLiteral("2.0.0")));
        readOnly(bundle);
    });
    const Staged accepted = stageRelease(QStringLiteral("2.0.0"), readOnly);
    const UpdateInstaller preparer = installer();
    // Returns the permission bits of the path itself, without following a link. If lstat fails it
    // returns ~0u, which matches no expected mode.
    auto modeOf = [](const QString& path) {
        struct stat info {};
        return ::lstat(path.toLocal8Bit().constData(), &info) == 0 ? info.st_mode & 07777 : ~0u;
    };

    // Modes bind only an ordinary user: the whole installation is handed to one, who prepares and
    // cleans up the way the update controller does after a failure.
    const test::Unprivileged user;
    // The unprivileged user owns the whole root, so mode bits bind it as they would bind an
    // ordinary installation.
    user.own(root);
    // The checks report through the returned status and stderr rather than through gtest macros. 0
    // means every check passed.
    const int status = user.run([&] {
        int status = 0;
        auto fail = [&](const char* what) {
            std::fprintf(stderr, "%s\n", what);
            status = 1;
        };
        const QString refusedFolder = QFileInfo(refused.archive).path();
        try {
            // prepare must throw a signature failure. Returning normally is itself a failure of
            // this test.
            preparer.prepare(refused.archive, refused.release, target);
            fail("a release of another team was prepared");
        } catch (const UpdateFailure& failure) {
            if (failure.kind() != UpdateFailure::Kind::signature) {
                fail("a release of another team failed for another reason");
            }
        }
        // The refused release must have been unpacked, read-only Resources folder included, so the
        // removal below meets folders without write permission.
        if (!QFileInfo::exists(refusedFolder + QStringLiteral("/extracted/VexaSubtitle.app/Contents/Resources"))) {
            fail("the refused release was not unpacked");
        }
        // removeTree must clear the whole download folder despite the 0555 folders inside it.
        platform.removeTree(refusedFolder);
        if (QFileInfo::exists(refusedFolder)) {
            fail("the refused release's download stayed");
        }

        // Once verified, the folders take their recorded modes; the download still goes if a later
        // step fails.
        const QString acceptedFolder = QFileInfo(accepted.archive).path();
        // prepare returns the plan path, and the plan's folder holds the extracted bundle.
        const QString bundle = QFileInfo(preparer.prepare(accepted.archive, accepted.release, target)).path() +
                               QStringLiteral("/extracted/VexaSubtitle.app");
        // After verification, the bundle and its Resources folder must both carry exactly 0555
        // again, the modes the archive recorded.
        if (modeOf(bundle) != 0555 || modeOf(bundle + QStringLiteral("/Contents/Resources")) != 0555) {
            fail("the verified bundle's folders lack their recorded modes");
        }
        platform.removeTree(acceptedFolder);
        if (QFileInfo::exists(acceptedFolder)) {
            fail("the accepted release's download stayed");
        }
        return status;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(Installer, StartupSignalOnlyForTheRightPlanAndProcess)
{
    // The running program is the new build at the target place.
    const QString targetExecutable = BundleInfo::mainExecutable(target);
    // plan receives a copy of the plan as written, nonce included, through the change callback.
    UpdateInstallPlan plan;
    const QString planPath = writePlan([&](UpdateInstallPlan& p) {
        // The plan's new digest is that of the target's executable, which the installer below is
        // told it runs as.
        p.newHash = UpdateInstaller::hash(targetExecutable);
        plan = p;
    });
    // The installer is built with 4242 as its environment pid, and the written signal must carry
    // that same number.
    const UpdateInstaller newApp(environment(4242, targetExecutable));
    const QString signalPath = QFileInfo(planPath).path() + QStringLiteral("/app-started");
    // The launch request is the plan path and a nonce, serialised to JSON and base64-encoded after
    // --update-ready=.
    auto argument = [&](const QString& nonce) {
        return QStringLiteral("--update-ready=") +
               QString::fromLatin1(UpdateLaunchRequest{planPath, nonce}.toJson().toBase64());
    };
    const QString program = QStringLiteral("VexaSubtitle");

    // Each of these must be ignored: a nonce other than the plan's, an extra argument, text that
    // is not base64, base64 of JSON that is not a request, and no argument at all.
    const std::vector<QStringList> ignored{
        {program, argument(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())},
        {program, argument(plan.nonce), QStringLiteral("--update-failed")},
        {program, QStringLiteral("--update-ready=%%%not-base64")},
        {program, QStringLiteral("--update-ready=") + QString::fromLatin1(QByteArray("{\"plan\":1}").toBase64())},
        {program},
    };
    // None of these may write the signal file.
    for (const QStringList& arguments : ignored) {
        newApp.signalStartupWith(arguments);
        EXPECT_FALSE(QFileInfo::exists(signalPath)) << arguments.join(QLatin1Char(' ')).toStdString();
    }
    // Another program than the plan's target.
    UpdateInstaller(environment(4242, QStringLiteral("/usr/bin/VexaSubtitle.app/Contents/MacOS/VexaSubtitle")))
        .signalStartupWith({program, argument(plan.nonce)});
    EXPECT_FALSE(QFileInfo::exists(signalPath));

    // Only the right plan and nonce, sent from the target's own program, write the signal.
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
    // Shortens the wait for the parent's exit to 500 ms. The parent is never stopped, so apply
    // runs out of time.
    helperEnvironment.limits.parentExitWait = 500ms;
    const UpdateInstaller helper(helperEnvironment);

    EXPECT_EQ(failureOf([&] { helper.apply(plan); }), UpdateFailure::Kind::timeout);
    // Readiness was written even though the installation timed out.
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(plan).path() + QStringLiteral("/helper-ready")));
    EXPECT_EQ(versionOf(target), QStringLiteral("1.0.0"));
    EXPECT_TRUE(stagedCopies().isEmpty());
    // The running parent is left alone after the timeout.
    EXPECT_EQ(parent->state(), QProcess::Running);
    // The lock went with the helper.
    EXPECT_TRUE(platform.lockExclusively(updates + QStringLiteral("/install.lock")));
}

// A file system without an atomic exchange of two entries.
class NoExchangePlatform : public LinuxUpdatePlatform {
public:
    // Every exchange fails with EINVAL without touching either path.
    int exchange(const QString&, const QString&) const override { return EINVAL; }
};

// A disk that cannot flush the staged copy.
class UnflushablePlatform : public LinuxUpdatePlatform {
public:
    void syncTree(const QString& root) const override
    {
        // Every flush of a tree fails with EIO, thrown as std::system_error.
        throw std::system_error(EIO, std::generic_category(), "fsync " + root.toStdString());
    }
};

TEST_F(Installer, FailedExchangeOrFlushLeavesTheTargetAndRestartsTheOldVersion)
{
    const std::vector<std::pair<const char*, std::shared_ptr<const UpdatePlatform>>> platforms{
        {"no atomic exchange", std::make_shared<NoExchangePlatform>()},
        {"copy cannot be flushed", std::make_shared<UnflushablePlatform>()}};
    for (const auto& [name, helperPlatform] : platforms) {
        SCOPED_TRACE(name);
        // Both failures must surface from apply as an installation failure.
        EXPECT_EQ(applyInThisProcess(helperPlatform).failure, UpdateFailure::Kind::installation);

        EXPECT_EQ(versionOf(target), QStringLiteral("1.0.0"));
        EXPECT_TRUE(stagedCopies().isEmpty());
        std::vector<pid_t> restarted;
        // The helper relaunches the old version. The test waits up to 10 s for exactly one process
        // running the target's executable.
        EXPECT_TRUE(waitUntil(
            [&] {
                restarted = platform.processesRunning(BundleInfo::mainExecutable(target));
                return restarted.size() == 1;
            },
            10s));
        if (!restarted.empty()) {
            // --update-failed must be the process's only argument.
            EXPECT_EQ(commandLine(restarted[0]).mid(1), QStringList{QStringLiteral("--update-failed")});
        }
        // The relaunched version reports the failure; the next start has nothing to add.
        EXPECT_FALSE(UpdateRecovery(environment(::getpid())).atStart(target).interrupted);
        // The relaunched version is stopped, so the next platform case starts with nothing
        // running.
        stopEverythingUnder(root);
    }
}

// The team's signing key leaked and a release withdraws its certificate: what that key signs is never
// installed, while copies it signed before can still take the release signed with the new one.
TEST_F(Installer, WithdrawnSignerInstallsNothingButItsInstalledCopyIsStillUpdated)
{
    // The SHA-256 fingerprint of the signer's certificate in hex, the form that verify reports as
    // signerFingerprint.
    const QString withdrawn =
        QString::fromLatin1(QSslCertificate(signer.certificatePem).digest(QCryptographicHash::Sha256).toHex());
    // Confirms the installed bundle was signed with this certificate, so denying it affects old
    // and new bundles alike.
    EXPECT_EQ(CodeSignature::verify(target, authority.certificatePem).signerFingerprint, withdrawn);
    UpdateInstaller::Environment denying = environment(::getpid());
    denying.deniedSigners = {withdrawn};
    const UpdateInstaller installer(denying);

    // stageRelease signs with the fixture's signer, which is now denied.
    const Staged leaked = stageRelease();
    EXPECT_EQ(failureOf([&] { installer.prepare(leaked.archive, leaked.release, target); }),
              UpdateFailure::Kind::signature);
    // A new leaf of the same CA with default options, and so a different fingerprint.
    const TestCertificates::Identity renewed = TestCertificates::leaf(authority, {});
    const Staged release = stageRelease(QStringLiteral("2.0.0"), [&](const QString& bundle) {
        TestBundle::sign(bundle, renewed, options(QStringLiteral("2.0.0")));
    });
    // Accepted even though the installed target is still signed by the denied certificate.
    const QString plan = installer.prepare(release.archive, release.release, target);
    EXPECT_EQ(installer.load(plan).version, QStringLiteral("2.0.0"));
}

TEST_F(Installer, StartRemovesOnlyTheStagedCopiesNoHelperOwns)
{
    // uuid returns lower case, and upper-casing some of the results covers both cases.
    auto uuid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    // What helpers left: a whole staged bundle and a partial copy (a nonce in lower case is a UUID too).
    const QString whole = UpdateRecovery::stagedPath(target, uuid().toUpper());
    // A complete signed bundle under a staged name.
    makeBundle(whole, QStringLiteral("2.0.0"));
    const QString partial = UpdateRecovery::stagedPath(target, uuid());
    ASSERT_TRUE(QDir().mkpath(partial + QStringLiteral("/Contents")));
    // A copy of the application that runs from a staged name, and what is not the helper's.
    const QString running = UpdateRecovery::stagedPath(target, uuid().toUpper());
    // running is later passed to atStart as the bundle being started, so its own staged folder
    // must survive.
    makeBundle(running, QStringLiteral("1.0.0"));
    // A plain file and folders whose names only resemble the staged pattern must not be removed.
    TestBundle::writeFile(apps + QStringLiteral("/installed-files"), "VexaSubtitle.app\n");
    ASSERT_TRUE(QDir().mkpath(apps + QStringLiteral("/.VexaSubtitle.app.old-123")));
    ASSERT_TRUE(QDir().mkpath(apps + QStringLiteral("/.VexaSubtitle.previous-mine.app")));
    // The sorted entry list, hidden and system entries included, for comparison before and after.
    auto entries = [&] {
        QStringList names = QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    };
    const QStringList before = entries();
    const UpdateRecovery recovery(environment(::getpid()));

    // While a helper holds the installation lock, its copies are its own.
    {
        // Holding the installation lock makes this test look like a running helper. atStart must
        // remove nothing while the lock is held, and the lock is released at the end of the block.
        const std::optional<FileDescriptor> helper =
            platform.lockExclusively(updates + QStringLiteral("/install.lock"));
        ASSERT_TRUE(helper);
        EXPECT_TRUE(recovery.atStart(running).removed.isEmpty());
        EXPECT_EQ(entries(), before);
    }
    // With the lock released, the two abandoned copies go and nothing else does.
    const UpdateRecovery::Findings findings = recovery.atStart(running);
    EXPECT_FALSE(findings.interrupted);
    QStringList removed = findings.removed;
    removed.sort();
    // removed holds full paths, so the expected list uses whole and partial as they were built.
    QStringList expected{whole, partial};
    expected.sort();
    EXPECT_EQ(removed, expected);
    QStringList left = before;
    left.removeAll(QFileInfo(whole).fileName());
    left.removeAll(QFileInfo(partial).fileName());
    EXPECT_EQ(entries(), left);
    EXPECT_EQ(versionOf(target), QStringLiteral("1.0.0"));
    EXPECT_EQ(versionOf(running), QStringLiteral("1.0.0"));

    // No updates folder: no helper of this user made the copy, and nothing is created.
    ASSERT_TRUE(QDir(updates).removeRecursively());
    // A staged-looking folder made while no updates folder exists.
    const QString someoneElses = UpdateRecovery::stagedPath(target, uuid());
    ASSERT_TRUE(QDir().mkpath(someoneElses));
    EXPECT_TRUE(recovery.atStart(target).removed.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(someoneElses));
    // atStart did not recreate the updates folder.
    EXPECT_FALSE(QFileInfo::exists(updates));
}

// The kernel as it is, with a log of the steps that decide what is on the disk when.
class RecordingPlatform : public LinuxUpdatePlatform {
public:
    // Each override logs its step before calling the real implementation, so the log follows the
    // call order and also records a call that then fails.
    void copyTree(const QString& from, const QString& to) const override
    {
        steps.append(QStringLiteral("copy ") + to);
        LinuxUpdatePlatform::copyTree(from, to);
    }
    void syncTree(const QString& root) const override
    {
        steps.append(QStringLiteral("sync tree ") + root);
        LinuxUpdatePlatform::syncTree(root);
    }
    void syncFolder(const QString& folder) const override
    {
        steps.append(QStringLiteral("sync folder ") + folder);
        LinuxUpdatePlatform::syncFolder(folder);
    }
    int exchange(const QString& first, const QString& second) const override
    {
        // Only the first path is logged, and the test looks for the staged bundle there.
        steps.append(QStringLiteral("exchange ") + first);
        return LinuxUpdatePlatform::exchange(first, second);
    }
    int move(const QString& from, const QString& to) const override
    {
        steps.append(QStringLiteral("move ") + from);
        return LinuxUpdatePlatform::move(from, to);
    }

    // The helper is single-threaded.
    mutable QStringList steps;
};

TEST_F(Installer, StagedCopyIsOnTheDiskBeforeTheExchangeAndTheOldBundleIsKeptUntilThen)
{
    auto recording = std::make_shared<RecordingPlatform>();
    const Applied applied = applyInThisProcess(recording);
    ASSERT_EQ(applied.failure, std::nullopt);
    // The staged bundle's path is derived from the target and the plan's nonce.
    const QString staged = UpdateRecovery::stagedPath(target, installer().load(applied.plan).nonce);
    const QStringList& steps = recording->steps;
    // The required order: copy the staged bundle, flush it and its folder, exchange it with the
    // target, flush the folder again, then move the staged name, which now holds the old bundle.
    const QStringList inOrder{QStringLiteral("copy ") + staged,      QStringLiteral("sync tree ") + staged,
                              QStringLiteral("sync folder ") + apps, QStringLiteral("exchange ") + staged,
                              QStringLiteral("sync folder ") + apps, QStringLiteral("move ") + staged};
    // Each step is searched for after the previous match. Other steps may fall in between, but
    // these must appear in this order.
    qsizetype at = -1;
    for (const QString& step : inOrder) {
        const qsizetype found = steps.indexOf(step, at + 1);
        ASSERT_GT(found, at) << step.toStdString() << " in " << steps.join(QStringLiteral("; ")).toStdString();
        at = found;
    }
    // Nothing touches the staged bundle between its copy and the exchange but the flushes.
    const qsizetype copied = steps.indexOf(QStringLiteral("copy ") + staged);
    const qsizetype exchanged = steps.indexOf(QStringLiteral("exchange ") + staged);
    // Between the copy and the exchange, only sync steps are allowed.
    for (qsizetype i = copied + 1; i < exchanged; ++i) {
        EXPECT_TRUE(steps[i].startsWith(QStringLiteral("sync "))) << steps[i].toStdString();
    }
    EXPECT_EQ(versionOf(target), QStringLiteral("2.0.0"));
}

// The plan folder on another file system than the application: the old bundle cannot move there,
// it must be copied, and the copy may break off or come out damaged.
enum class KeptCopy { whole, failed, damaged };

class OtherFileSystemPlatform : public LinuxUpdatePlatform {
public:
    // copy chooses what happens when the old bundle is copied into the plan folder as
    // previous.app.
    explicit OtherFileSystemPlatform(KeptCopy copy) : copy_(copy) {}
    // Every move fails with EXDEV, which forces a copy wherever the helper would move.
    int move(const QString&, const QString&) const override { return EXDEV; }
    void copyTree(const QString& from, const QString& to) const override
    {
        // Copies to any destination other than previous.app go through unchanged.
        if (!to.endsWith(QStringLiteral("/previous.app"))) {
            LinuxUpdatePlatform::copyTree(from, to);
            return;
        }
        if (copy_ == KeptCopy::failed) {
            // With failed, the copy throws before anything is written.
            throw std::system_error(ENOSPC, std::generic_category(), "copy");
        }
        LinuxUpdatePlatform::copyTree(from, to);
        // With damaged, the copy completes, and then one resource file is cut down to a single
        // byte.
        if (copy_ == KeptCopy::damaged) {
            ::truncate((to + QStringLiteral("/Contents/Resources/notes.txt")).toLocal8Bit().constData(), 1);
        }
    }

private:
    KeptCopy copy_;
};

class InstallerKeepingTheOldBundle : public Installer, public ::testing::WithParamInterface<KeptCopy> {};

TEST_P(InstallerKeepingTheOldBundle, StagedOldBundleGoesOnlyOnceItsCopyIsWhole)
{
    // apply succeeds in every case. Only what is kept of the old version differs.
    const Applied applied = applyInThisProcess(std::make_shared<OtherFileSystemPlatform>(GetParam()));
    EXPECT_EQ(applied.failure, std::nullopt);
    const QString kept = QFileInfo(applied.plan).path() + QStringLiteral("/previous.app");

    EXPECT_EQ(versionOf(target), QStringLiteral("2.0.0"));
    if (GetParam() == KeptCopy::whole) {
        EXPECT_EQ(versionOf(kept), QStringLiteral("1.0.0"));
        EXPECT_TRUE(stagedCopies().isEmpty());
    } else {
        // The one copy of the old version stays next to the target; no partial copy pretends to be it.
        EXPECT_FALSE(QFileInfo::exists(kept));
        // The old bundle stays under its staged name beside the target, whole and still verifiable
        // as 1.0.0.
        ASSERT_EQ(stagedCopies().size(), 1);
        const QString old = apps + QLatin1Char('/') + stagedCopies().first();
        EXPECT_EQ(versionOf(old), QStringLiteral("1.0.0"));
        EXPECT_NO_THROW(installer().verify(old, QStringLiteral("VEXATEAM01"), QStringLiteral("1.0.0")));
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, InstallerKeepingTheOldBundle,
                         ::testing::Values(KeptCopy::whole, KeptCopy::failed, KeptCopy::damaged),
                         [](const ::testing::TestParamInfo<KeptCopy>& info) {
                             switch (info.param) {
                             case KeptCopy::whole:
                                 return "Whole";
                             case KeptCopy::failed:
                                 return "Failed";
                             case KeptCopy::damaged:
                                 return "Damaged";
                             }
                             return "";
                         });

// What decides whether the update check offers anything at all: may this user rename entries in the
// folder that holds the installed bundle?
TEST(LinuxUpdatePlatform, WritableFollowsTheEffectiveUser)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const LinuxUpdatePlatform platform;
    // Two folders inside the temporary folder: one left to the current user, one later handed to
    // another user.
    const QString systems = dir.filePath(QStringLiteral("system-owned"));
    const QString users = dir.filePath(QStringLiteral("user-owned"));
    ASSERT_TRUE(QDir().mkpath(systems) && QDir().mkpath(users));
    EXPECT_TRUE(platform.writable(users));
    // A folder that does not exist is not writable.
    EXPECT_FALSE(platform.writable(dir.filePath(QStringLiteral("missing"))));
    // For an ordinary user, removing write permission is enough to test. Root passes permission
    // checks whatever the mode, so that case forks instead.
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
    // users now belongs to nobody, while systems stays with root at mode 0755.
    ASSERT_EQ(::chown(users.toLocal8Bit().constData(), nobody, nobody), 0);
    for (const auto& [folder, expected] : {std::pair{systems, false}, std::pair{users, true}}) {
        // Each check runs in a child that drops to nobody. Exit 1 means writable, 0 means not
        // writable, and 2 means dropping privileges failed.
        const pid_t child = ::fork();
        if (child == 0) {
            // Supplementary groups are dropped first and the group before the user, because after
            // setuid the process can no longer change them.
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
                ::_exit(2);
            }
            ::_exit(platform.writable(folder) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // An exit status of 2 matches neither expected value, so a failed privilege drop fails the
        // test.
        EXPECT_EQ(WEXITSTATUS(status), expected ? 1 : 0) << folder.toStdString();
    }
}

} // namespace
} // namespace vexa
