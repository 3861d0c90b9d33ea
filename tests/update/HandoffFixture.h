/*
 * Builds a throwaway installation for the update tests: a temporary root with an Applications
 * folder holding a signed 1.0.0 bundle, an updates folder under the data folder named by
 * XDG_DATA_HOME, and a freshly generated CA whose certificate is written to the trust anchor path.
 * SetUp must run before any helper, because every path and both identities come from it. TearDown
 * stops every process still running under the root. stageRelease builds a newer bundle, optionally
 * alters it, then zips and describes it inside a new updates sub-folder. environment wires an
 * UpdateInstaller to those paths and to a chosen parent pid, and startApp launches a bundle and
 * waits until the kernel reports it running.
 */
#pragma once

#include "update/AppRelease.h"
#include "update/BundleInfo.h"
#include "update/LinuxUpdatePlatform.h"
#include "update/Sha256.h"
#include "update/UpdateInstaller.h"

#include "ProcessWatch.h"
#include "TestBundle.h"
#include "TestCertificates.h"

#include "vexa/BuildSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace vexa::test {

// A temporary installation: an install folder with the old version (1.0.0) of the real application in
// a signed bundle, an updates folder under $XDG_DATA_HOME, a test CA the application trusts, and
// helpers to stage a new release and to start and stop application processes.
class HandoffFixture : public ::testing::Test, protected ProcessWatch {
protected:
    // XDG_DATA_HOME is set before any process starts, so every application started later inherits
    // a data folder inside the temporary root. Each ASSERT ends the test early if the temporary
    // folder or one of the folders cannot be made.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path();
        apps = root + QStringLiteral("/Applications");
        qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit());
        updates =
            root + QStringLiteral("/data/") + QString::fromUtf8(build::appIdentifier) + QStringLiteral("/updates");
        ASSERT_TRUE(QDir().mkpath(apps));
        ASSERT_TRUE(QDir().mkpath(updates));
        authority = TestCertificates::authority();
        signer = TestCertificates::leaf(authority, {});
        // The CA certificate is written to the path compiled in as VEXA_HANDOFF_ANCHOR before the
        // first bundle is built or started.
        TestBundle::writeFile(QStringLiteral(VEXA_HANDOFF_ANCHOR), authority.certificatePem);
        target = apps + QStringLiteral("/VexaSubtitle.app");
        makeBundle(target, QStringLiteral("1.0.0"));
    }

    // Processes the test left running under the root, such as relaunched versions or helpers, are
    // stopped here, before the fixture is destroyed and the temporary folder with it.
    void TearDown() override { stopEverythingUnder(root); }

    // Every version starts from the same built application binary. Which version a bundle holds
    // therefore shows only in its recorded version and in its executable's digest.
    static TestBundle::Options options(const QString& version)
    {
        TestBundle::Options options;
        options.version = version;
        options.executableSource = QStringLiteral(VEXA_HANDOFF_APP);
        // Trailing bytes after the program: every version has its own digest and still runs.
        options.executable = "\n# VexaSubtitle test build " + version.toUtf8() + "\n";
        return options;
    }

    void makeBundle(const QString& path, const QString& version,
                    const TestCertificates::Identity* identity = nullptr) const
    {
        // A null identity means the fixture's own signer, a current leaf of the test CA.
        TestBundle::createSigned(path, identity ? *identity : signer, options(version));
    }

    struct Staged {
        QString archive;
        AppRelease release;
    };

    // The new version packed and "downloaded" into a fresh sub-folder of the updates folder.
    Staged stageRelease(const QString& version = QStringLiteral("2.0.0"),
                        const std::function<void(const QString& bundle)>& change = {})
    {
        // Each staged release is built in its own uniquely named folder outside the updates
        // folder, so repeated calls in one test never collide.
        const QString build = root + QStringLiteral("/build-") + QUuid::createUuid().toString(QUuid::Id128);
        const QString bundle = build + QStringLiteral("/VexaSubtitle.app");
        makeBundle(bundle, version);
        // change runs after signing, so it may re-sign the bundle or alter it. Whatever it leaves
        // is packed as it is.
        if (change) {
            change(bundle);
        }
        // The download folder is named by an upper-case UUID, and the chmod below gives only its
        // owner access (mode 0700).
        const QString folder =
            updates + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        EXPECT_TRUE(QDir().mkpath(folder));
        ::chmod(folder.toLocal8Bit().constData(), 0700);
        const QString archive = folder + QStringLiteral("/update.zip");
        QProcess zip;
        zip.setWorkingDirectory(build);
        // -r packs the bundle folder from inside the build folder, so archive entries start at
        // VexaSubtitle.app. -X leaves out extra file attributes, and -0 stores entries without
        // compression.
        zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-X"),
                                          QStringLiteral("-0"), archive, QStringLiteral("VexaSubtitle.app")});
        // gtest's ASSERT macros cannot be used in a function that returns a value. A zip failure
        // is therefore recorded, and the function goes on.
        EXPECT_TRUE(zip.waitForFinished(60000));
        EXPECT_EQ(zip.exitCode(), 0);
        QFile file(archive);
        AppRelease release;
        // If AppVersion throws on the given string, the release record falls back to 2.0.0, while
        // the bundle inside keeps the version it was built with.
        try {
            release.version = AppVersion(version);
        } catch (...) {
            release.version = AppVersion(std::vector<std::int64_t>{2, 0, 0});
        }
        release.url = QUrl(QStringLiteral("https://127.0.0.1/downloads/update.zip"));
        // Size and sha256 are computed from the archive just written, so the record matches the
        // file until a test changes one of them.
        release.size = file.size();
        release.sha256 = Sha256::hexOfFile(archive);
        return Staged{archive, release};
    }

    // parent is the pid handed to ParentPlatform. ownExecutable is passed through as given, empty
    // by default.
    UpdateInstaller::Environment environment(pid_t parent, const QString& ownExecutable = {}) const
    {
        UpdateInstaller::Environment environment;
        environment.appIdentifier = QString::fromUtf8(build::appIdentifier);
        environment.trustAnchorsPem = authority.certificatePem;
        environment.updateRoot = updates;
        environment.platform = std::make_shared<ParentPlatform>(parent);
        environment.ownExecutable = ownExecutable;
        return environment;
    }

    // Starts an application process from a bundle and waits until the kernel shows it running there.
    std::unique_ptr<QProcess> startApp(const QString& bundle, const QStringList& arguments = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProgram(BundleInfo::mainExecutable(bundle));
        process->setArguments(arguments);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start();
        EXPECT_TRUE(process->waitForStarted(10000));
        // The kernel's view of the executable is compared in canonical form. This closes the
        // window in which the pid already exists but is not yet running the bundle's program.
        const QString executable = QFileInfo(BundleInfo::mainExecutable(bundle)).canonicalFilePath();
        EXPECT_TRUE(
            waitUntil([&] { return platform.executable(static_cast<pid_t>(process->processId())) == executable; },
                      std::chrono::seconds(10)));
        return process;
    }

    static QString versionOf(const QString& bundle) { return TestBundle::versionOf(bundle); }

    // Hidden folders next to the target whose names match the staged-copy pattern. An empty list
    // means no staged copy was left behind.
    QStringList stagedCopies() const
    {
        return QDir(apps).entryList({QStringLiteral(".VexaSubtitle.previous-*")},
                                    QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Owns the temporary root. The root and everything under it are deleted when the fixture is
    // destroyed.
    QTemporaryDir dir;
    QString root;
    QString apps;
    QString updates;
    QString target;
    TestCertificates::Identity authority;
    TestCertificates::Identity signer;
};

} // namespace vexa::test
