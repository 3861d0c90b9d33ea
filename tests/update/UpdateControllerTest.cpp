/*
 * Drives UpdateController against a local HTTPS server that trusts the test certificate authority.
 * The tests cover release checks, cancellation, installs gated on session activity, and cleanup
 * after failure. services() points the updater at that server and the installer's update root at a
 * temporary home. The running bundle is that home, which is not a bundle, so every install that
 * finishes downloading then fails in preparation. terminate only counts its calls, and every
 * install test expects zero.
 */
#include "update/UpdateController.h"
#include "update/Sha256.h"

#include "TestCertificates.h"
#include "TestHttpsServer.h"

#include "vexa/BuildSettings.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vexa {
namespace {

using test::TestCertificates;
using test::TestHttpsServer;

class UpdateControllerTest : public ::testing::Test {
protected:
    // The server is built from the test authority, and its CA certificates go into ReleaseServer
    // so the client accepts the connection.
    UpdateControllerTest() : server(TestCertificates::authority()) {}

    UpdateController::Services services()
    {
        UpdateController::Services services;
        services.updater.server = ReleaseServer{QStringLiteral("127.0.0.1"), server.port(), server.caCertificates()};
        services.installer.appIdentifier = QString::fromUtf8(build::appIdentifier);
        services.installer.updateRoot = home.filePath(QStringLiteral("updates"));
        services.installer.platform = UpdateInstaller::Environment::standard().platform;
        // Not a bundle: preparation fails after a successful download.
        services.runningBundle = home.path();
        services.currentVersion = AppVersion(QStringLiteral("1.0.0"));
        // Counts calls instead of ending the test process.
        services.terminate = [this] { ++terminations; };
        return services;
    }

    // Size and hash are taken from the content itself, so a download of exactly these bytes passes
    // both checks.
    AppRelease release(const QByteArray& content) const
    {
        AppRelease release;
        release.version = AppVersion(QStringLiteral("2.0.0"));
        release.url = QUrl(QStringLiteral("https://127.0.0.1:%1/downloads/update.zip").arg(server.port()));
        release.size = content.size();
        release.sha256 = Sha256::hex(content);
        return release;
    }

    // The check tests only read this manifest, so the URL, size and hash just need to be well
    // formed.
    QByteArray manifest(const char* version) const
    {
        const AppRelease offered = release("archive");
        // Uses this build's release platform so the manifest applies to the running build.
        return QByteArray::fromStdString(nlohmann::json{
            {"version", version},
            {"platform", build::releasePlatform},
            {"format", "app-zip"},
            {"url", offered.url.toString().toStdString()},
            {"sizeBytes", offered.size},
            {"sha256",
             offered.sha256.toStdString()}}.dump());
    }

    // What is left in the update root; an empty list means the run cleaned up after itself.
    QStringList leftovers() const
    {
        return QDir(home.filePath(QStringLiteral("updates"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    TestHttpsServer server;
    QTemporaryDir home;
    int terminations = 0;
};

TEST_F(UpdateControllerTest, CheckPublishesANewerReleaseOrThatTheApplicationIsCurrent)
{
    UpdateController controller(services());
    QByteArray served = manifest("2.0.0");
    server.handler = [&](const QByteArray&) { return TestHttpsServer::ok(served); };

    // Two checks in a row: the second one, made while the first is running, must not send a
    // request.
    controller.check(QStringLiteral("en"));
    controller.check(QStringLiteral("en"));
    EXPECT_TRUE(controller.checking());
    // qWaitFor runs the event loop for up to 10 seconds until the condition holds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.checking(); }, 10000));
    EXPECT_EQ(server.requests.size(), 1) << "a second check while one runs starts nothing";
    ASSERT_TRUE(controller.release());
    EXPECT_EQ(controller.release()->version, AppVersion(QStringLiteral("2.0.0")));
    EXPECT_EQ(controller.statusKey(), std::nullopt);
    EXPECT_EQ(controller.errorKey(), std::nullopt);

    // The handler captures served by reference, so the next response carries the new version.
    served = manifest("1.0.0");
    controller.check(QStringLiteral("en"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.checking(); }, 10000));
    EXPECT_EQ(controller.statusKey(), QStringLiteral("update_current"));
    // A check that finds no newer version leaves the earlier release in place.
    EXPECT_EQ(controller.release()->version, AppVersion(QStringLiteral("2.0.0"))) << "left as it was";

    server.handler = [](const QByteArray&) { return TestHttpsServer::status(404, "Not Found"); };
    controller.check(QStringLiteral("en"));
    // The status key is cleared as soon as a check starts, before its reply arrives.
    EXPECT_EQ(controller.statusKey(), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.checking(); }, 10000));
    EXPECT_EQ(controller.errorKey(), QStringLiteral("update_check_failed"));
}

TEST_F(UpdateControllerTest, CancelledCheckShowsNothing)
{
    UpdateController controller(services());
    server.handler = [&](const QByteArray&) {
        auto response = TestHttpsServer::ok(manifest("2.0.0"));
        // stallAfter keeps the reply from completing, so the check is still in flight when cancel
        // runs.
        response.stallAfter = 10;
        return response;
    };
    controller.check(QStringLiteral("en"));
    // Waits until the request has reached the server.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests.isEmpty(); }, 10000));
    controller.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.checking(); }, 10000));
    // A cancelled check reports no error and offers no release.
    EXPECT_EQ(controller.errorKey(), std::nullopt);
    EXPECT_EQ(controller.release(), std::nullopt);
}

TEST_F(UpdateControllerTest, InstallationRunsOnlyWithoutASessionAndCleansUp)
{
    const QByteArray content(300000, 'z');
    server.handler = [&](const QByteArray&) { return TestHttpsServer::ok(content); };
    UpdateController controller(services());
    bool active = true;
    // The first callable reports whether a session is active.
    const UpdateController::SessionActivity session{[&] { return active; }, [] { return false; }};

    // A live session runs: nothing happens at all.
    controller.install(release(content), session);
    // With a session active, install neither starts downloading nor sends a request.
    EXPECT_FALSE(controller.downloading());
    // Waits 50 ms to confirm that no request was sent later either.
    QTest::qWait(50);
    EXPECT_TRUE(server.requests.isEmpty());

    // A session starts during the download: the run fails after it and removes the files.
    active = false;
    std::vector<double> progress;
    // The first progress signal switches the session to active, so a session begins while the
    // download is running.
    QObject::connect(&controller, &UpdateController::progressChanged, [&] {
        progress.push_back(controller.progress());
        active = true;
    });
    controller.install(release(content), session);
    EXPECT_TRUE(controller.downloading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.downloading(); }, 10000));
    // The session that began during the download makes the run end in update_failed.
    EXPECT_EQ(controller.errorKey(), QStringLiteral("update_failed"));
    EXPECT_FALSE(controller.installing());
    // The downloaded file is removed after the failure.
    EXPECT_TRUE(leftovers().isEmpty());
    ASSERT_FALSE(progress.empty());
    // Progress runs from 0 to 1, so the download finished in full and the failure came after it.
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    // The application is never terminated.
    EXPECT_EQ(terminations, 0);
}

TEST_F(UpdateControllerTest, FailedPreparationReportsAndRemovesTheDownload)
{
    const QByteArray content(1000, 'z');
    server.handler = [&](const QByteArray&) { return TestHttpsServer::ok(content); };
    UpdateController controller(services());
    bool sawInstalling = false;
    // Ors every change together, so a brief switch to installing is still recorded.
    QObject::connect(&controller, &UpdateController::installingChanged,
                     [&] { sawInstalling |= controller.installing(); });
    // A default SessionActivity, with no active session reported.
    controller.install(release(content), UpdateController::SessionActivity{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.downloading(); }, 10000));
    // The installing state was entered before preparation failed on the non-bundle.
    EXPECT_TRUE(sawInstalling);
    EXPECT_EQ(controller.errorKey(), QStringLiteral("update_failed"));
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_EQ(terminations, 0);
}

TEST_F(UpdateControllerTest, CancelledDownloadLeavesNoErrorAndNoFiles)
{
    // 1 MiB of content with the reply stalling after 100000 bytes, so progress is above 0 but the
    // download never completes.
    const QByteArray content(1 << 20, 'z');
    server.handler = [&](const QByteArray&) {
        auto response = TestHttpsServer::ok(content);
        response.stallAfter = 100000;
        return response;
    };
    UpdateController controller(services());
    controller.install(release(content), UpdateController::SessionActivity{});
    // Cancels only once some bytes have arrived, so the partial file exists at that point.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.progress() > 0; }, 10000));
    controller.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.downloading(); }, 10000));
    // Cancelling reports no error and removes the partial download.
    EXPECT_EQ(controller.errorKey(), std::nullopt);
    EXPECT_TRUE(leftovers().isEmpty());
}

} // namespace
} // namespace vexa
