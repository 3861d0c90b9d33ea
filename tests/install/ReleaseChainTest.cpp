#include "update/BundleInfo.h"
#include "update/LinuxUpdatePlatform.h"
#include "update/UpdateController.h"
#include "update/UpdateInstaller.h"

#include "InstallFixture.h"
#include "TestBundle.h"
#include "TestHttpsServer.h"

#include "vexa/BuildSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <signal.h>

namespace vexa {
namespace {

using namespace std::chrono_literals;
using test::InstallFixture;
using test::TestBundle;
using test::TestHttpsServer;

const QString identifier = QString::fromUtf8(build::appIdentifier);

QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// From the release tools to a relaunched installed application: two releases of one build, told apart
// by their bundles' versions and signed with a test identity the build trusts; the first installed
// with the install command and started from its menu entry; the second published on a loopback HTTPS
// release host and installed by the update controller, the helper and the relaunch.
TEST_F(InstallFixture, ReleaseChainFromPackagingToTheRelaunchedApplication)
{
    // The signing identity comes with the first release; the release host has a CA of its own.
    TestHttpsServer host(test::TestCertificates::authority(QStringLiteral("Vexa Test Release Host")));
    const QString downloads = QStringLiteral("https://127.0.0.1:%1/downloads").arg(host.port());
    const QString first = packageRelease(QStringLiteral("1.0.0"), QStringLiteral(VEXA_CHAIN_APPLICATION), downloads,
                                         root + QStringLiteral("/release-1.0.0"));
    const QString second = packageRelease(QStringLiteral("2.0.0"), QStringLiteral(VEXA_CHAIN_APPLICATION), downloads,
                                          root + QStringLiteral("/release-2.0.0"));
    TestBundle::writeFile(QStringLiteral(VEXA_CHAIN_ANCHOR), authority.certificatePem);
    const QString manifestPath = QString::fromUtf8(build::releaseManifestPath);
    const QByteArray manifest = read(root + QStringLiteral("/release-2.0.0/") + QFileInfo(manifestPath).fileName());
    const QByteArray archive = read(second);
    ASSERT_FALSE(manifest.isEmpty());
    ASSERT_FALSE(archive.isEmpty());
    host.handler = [&](const QByteArray& path) {
        if (path == manifestPath.toUtf8()) {
            return TestHttpsServer::ok(manifest);
        }
        if (path == "/downloads/VexaSubtitle-2.0.0.zip") {
            return TestHttpsServer::ok(archive);
        }
        return TestHttpsServer::status(404, "Not Found");
    };

    // The user installs the first release and starts it from the menu.
    const Result installed =
        install({QStringLiteral("--build"), QStringLiteral(VEXA_BUILD_DIR), QStringLiteral("--bundle"), first});
    ASSERT_EQ(installed.exitCode, 0) << installed.errors.toStdString();
    ASSERT_EQ(reportedVersion(), QStringLiteral("VexaSubtitle 1.0.0"));
    const pid_t oldApplication = launchFromMenu();
    ASSERT_NE(oldApplication, 0);

    // Its update check and installation, through the update controller acting for that process.
    UpdateController::Services services;
    services.updater.server = ReleaseServer{QStringLiteral("127.0.0.1"), host.port(), host.caCertificates()};
    services.installer.appIdentifier = identifier;
    services.installer.trustAnchorsPem = authority.certificatePem;
    services.installer.updateRoot = dataFolder() + QStringLiteral("/updates");
    // The controller prepares the installation on behalf of the installed application the user started;
    // the helper waits for that process to quit.
    services.installer.platform = std::make_shared<test::ParentPlatform>(oldApplication);
    services.runningBundle = bundle();
    services.currentVersion = AppVersion(QStringLiteral("1.0.0"));
    // The old application quits once the helper is ready, as it does when its window closes.
    int terminations = 0;
    services.terminate = [&] {
        ++terminations;
        ::kill(oldApplication, SIGTERM);
    };
    UpdateController controller(services);
    controller.check(QStringLiteral("en"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.checking(); }, 30000));
    ASSERT_EQ(controller.errorKey(), std::nullopt);
    ASSERT_TRUE(controller.release());
    EXPECT_EQ(controller.release()->version, AppVersion(QStringLiteral("2.0.0")));

    controller.install(*controller.release(), UpdateController::SessionActivity{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.downloading(); }, 120000));
    ASSERT_EQ(controller.errorKey(), std::nullopt);
    EXPECT_EQ(terminations, 1);

    // The helper exchanges the bundles, relaunches the installed application and keeps the old one.
    const QStringList downloadsMade = QDir(services.installer.updateRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(downloadsMade.size(), 1);
    const QString planFolder = services.installer.updateRoot + QLatin1Char('/') + downloadsMade.first();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(planFolder + QStringLiteral("/previous.app")); }, 90s));
    ASSERT_TRUE(waitUntil([&] { return processesUnder(planFolder).empty(); }, 30s)) << "the helper is done";
    EXPECT_EQ(TestBundle::versionOf(planFolder + QStringLiteral("/previous.app")), QStringLiteral("1.0.0"));
    EXPECT_EQ(TestBundle::versionOf(bundle()), QStringLiteral("2.0.0"));
    EXPECT_FALSE(platform.startTime(oldApplication));
    const QString installedExecutable = QFileInfo(BundleInfo::mainExecutable(bundle())).canonicalFilePath();
    const std::vector<pid_t> relaunched = platform.processesRunning(installedExecutable);
    ASSERT_EQ(relaunched.size(), 1u);
    EXPECT_TRUE(commandLine(relaunched[0]).value(1).startsWith(QStringLiteral("--update-ready=")));
    // The installed copy is the signed second release, whole, and reports its version.
    const UpdateInstaller installer(services.installer);
    EXPECT_NO_THROW(installer.verify(bundle(), std::nullopt, QStringLiteral("2.0.0")));
    EXPECT_EQ(reportedVersion(), QStringLiteral("VexaSubtitle 2.0.0"));
    EXPECT_EQ(entriesOf(installFolder()), "VexaSubtitle.app installed-files") << "no staged bundle is left";

    // The menu entry still starts it.
    const pid_t fromMenu = launchFromMenu();
    EXPECT_NE(fromMenu, 0);
    EXPECT_NE(fromMenu, relaunched[0]);

    // And the updated installation is removed as cleanly as a fresh one.
    stopEverythingUnder(root);
    const Result removed = install({QStringLiteral("--uninstall")});
    EXPECT_EQ(removed.exitCode, 0) << removed.errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(installFolder()));
    EXPECT_FALSE(QFileInfo::exists(launcher()));
    EXPECT_FALSE(QFileInfo::exists(desktopEntry()));
}

} // namespace
} // namespace vexa
