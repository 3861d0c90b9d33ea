#include "UiTestSupport.h"

#include "TestCertificates.h"
#include "TestHttpsServer.h"
#include "support/TemporarySettings.h"

#include "ui/kit/DesktopButton.h"
#include "ui/settings/SettingsView.h"
#include "ui/update/UpdateView.h"
#include "update/LinuxUpdatePlatform.h"
#include "update/Sha256.h"
#include "vexa/BuildSettings.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexa {
namespace {

using test::TestCertificates;
using test::TestHttpsServer;

// Created on first call and kept for the whole run, so every fixture's server uses the same
// authority.
const TestCertificates::Identity& authority()
{
    static const TestCertificates::Identity identity = TestCertificates::authority();
    return identity;
}

QString en(const QString& key)
{
    return test::text(key);
}

// A real release host on 127.0.0.1 (HTTPS with a test CA), a fresh updates folder and a session model.
class UpdateSheetTest : public ::testing::Test {
protected:
    // The handler reads answer on each request, so a test can set or replace it after the server
    // exists; while answer is empty, every path gets 404.
    UpdateSheetTest() : server(authority())
    {
        model->setLanguage(QStringLiteral("en"));
        server.handler = [this](const QByteArray& path) {
            return answer ? answer(path) : TestHttpsServer::status(404, "Not Found");
        };
    }

    UpdateController::Services services()
    {
        UpdateController::Services result;
        // The release host is the local server, trusted through its own CA certificates, with
        // separate limits for the manifest and the archive.
        result.updater.server = ReleaseServer{QStringLiteral("127.0.0.1"), server.port(), server.caCertificates()};
        result.updater.manifestTimeout = std::chrono::seconds(10);
        result.updater.archiveTimeout = std::chrono::seconds(20);
        result.installer = UpdateInstaller::Environment::standard();
        // The standard installer setup, except that updates go to the temporary folder that
        // updatesFolderEmpty inspects.
        result.installer.updateRoot = updates.path();
        result.currentVersion = AppVersion(QStringLiteral("1.0.0"));
        // terminate only counts calls, so a test sees whether the controller asked to end the
        // process.
        result.terminate = [this] { ++terminated; };
        return result;
    }

    AppRelease release(const QByteArray& archive, const QString& notes = {}) const
    {
        AppRelease result;
        result.version = AppVersion(QStringLiteral("2.0.0"));
        // The URL uses the server's current port. Size and digest are taken from the archive, so
        // downloading those exact bytes passes both checks.
        result.url = QUrl(QStringLiteral("https://127.0.0.1:%1/downloads/VexaSubtitle-2.0.0.zip").arg(server.port()));
        result.size = archive.size();
        result.sha256 = Sha256::hex(archive);
        result.notes = notes;
        return result;
    }

    QByteArray manifest(const AppRelease& offered) const
    {
        // The manifest carries the fields of the offered release, this build's release platform
        // and the format app-zip, serialized as one JSON object.
        const nlohmann::json document{{"version", offered.version.description().toStdString()},
                                      {"platform", build::releasePlatform},
                                      {"format", "app-zip"},
                                      {"url", offered.url.toString().toStdString()},
                                      {"sizeBytes", offered.size},
                                      {"sha256", offered.sha256.toStdString()},
                                      {"releaseNotes", offered.notes.toStdString()}};
        return QByteArray::fromStdString(document.dump());
    }

    bool updatesFolderEmpty() const { return QDir(updates.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot); }

    test::TemporarySettings settings;
    std::unique_ptr<SubtitleModel> model = settings.makeModel();
    TestHttpsServer server;
    std::function<TestHttpsServer::Response(const QByteArray&)> answer;
    QTemporaryDir updates;
    int terminated = 0;
    // 1000 copies of one letter: the bytes match their own size and digest but form no application
    // archive.
    const QByteArray archive = QByteArray(1000, 'z');
};

TEST(UpdateViewPercent, FractionIsCutOff)
{
    // Progress is truncated, not rounded (0.999 gives 99), held within 0 to 100, and NaN gives 0.
    const std::vector<std::pair<double, int>> cases{
        {0.999, 99}, {1.0, 100}, {0.5, 50},  {0.0, 0},
        {0.0099, 0}, {-0.2, 0},  {1.7, 100}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& [progress, percent] : cases) {
        EXPECT_EQ(UpdateView::percent(progress), percent) << progress;
    }
}

TEST_F(UpdateSheetTest, VersionsNotesAndRestartNotice)
{
    UpdateController updater(services());
    {
        UpdateView view(*model, updater, release(archive), AppVersion(QStringLiteral("1.0.0")),
                        test::applicationTexts());
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        EXPECT_EQ(view.width(), 500);
        EXPECT_EQ(view.titleLabel()->text(), en(QStringLiteral("update_available")));
        EXPECT_EQ(view.versionsLabel()->text(),
                  en(QStringLiteral("update_versions")).replace("{0}", "1.0.0").replace("{1}", "2.0.0"));
        // No notes: no scroll area, the restart notice follows the versions line directly.
        EXPECT_EQ(view.notesArea(), nullptr);
        // QRect::bottom() is top + height - 1, so subtracting one more gives the gap: versions
        // ending at 119 and the notice at 136 leave 16.
        EXPECT_EQ(view.restartLabel()->y() - view.versionsLabel()->geometry().bottom() - 1, 16);
        EXPECT_EQ(view.restartLabel()->text(), en(QStringLiteral("update_restart_notice")));
        EXPECT_FALSE(view.progressBar()->isVisible());
        EXPECT_FALSE(view.stopFirstLabel()->isVisible());
        EXPECT_TRUE(view.installButton()->isEnabled());
        EXPECT_TRUE(view.cancelButton()->isEnabled());
        EXPECT_TRUE(view.installButton()->buttonStyle().primary);
        EXPECT_FALSE(view.cancelButton()->buttonStyle().primary);
        EXPECT_EQ(view.installButton()->width(), view.cancelButton()->width());
    }
    // Markup in the notes is shown literally, never interpreted.
    const QString notes = QStringLiteral("<a href=\"https://attacker.example/\">Click</a> <b>bold</b> &amp; {1}\n"
                                         "<img src=\"file:///etc/passwd\">");
    UpdateView view(*model, updater, release(archive, notes), AppVersion(QStringLiteral("1.0.0")),
                    test::applicationTexts());
    view.show();
    ASSERT_NE(view.notesArea(), nullptr);
    // The notes come back unchanged, as plain text, with links neither opened nor reachable by
    // mouse.
    EXPECT_EQ(view.notesLabel()->text(), notes);
    EXPECT_EQ(view.notesLabel()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(view.notesLabel()->openExternalLinks());
    EXPECT_FALSE(view.notesLabel()->textInteractionFlags() & Qt::LinksAccessibleByMouse);
    EXPECT_LE(view.notesArea()->height(), 240);

    // Long notes scroll inside at most 240 points.
    UpdateView longView(*model, updater, release(archive, QStringLiteral("line\n").repeated(200)),
                        AppVersion(QStringLiteral("1.0.0")), test::applicationTexts());
    longView.show();
    // Two hundred lines exceed the cap, so the scroll area sits exactly at 240.
    EXPECT_EQ(longView.notesArea()->height(), 240);
}

TEST_F(UpdateSheetTest, ALiveSessionBlocksTheInstallation)
{
    UpdateController updater(services());
    UpdateView view(*model, updater, release(archive), AppVersion(QStringLiteral("1.0.0")), test::applicationTexts());
    view.show();
    // While the session is busy the notice shows and only install is blocked; clearing busy
    // restores the button.
    model->setBusy(true);
    EXPECT_TRUE(view.stopFirstLabel()->isVisible());
    EXPECT_EQ(view.stopFirstLabel()->text(), en(QStringLiteral("update_stop_first")));
    EXPECT_FALSE(view.installButton()->isEnabled());
    EXPECT_TRUE(view.cancelButton()->isEnabled());
    model->setBusy(false);
    EXPECT_FALSE(view.stopFirstLabel()->isVisible());
    EXPECT_TRUE(view.installButton()->isEnabled());
}

TEST_F(UpdateSheetTest, ProgressWhileDownloadingAndClosingCancels)
{
    // Progress is reported per 64 KiB read: three of them out of 196,805 bytes is 99.9 %. The host
    // sends a little more and then waits.
    const QByteArray large(196805, 'q');
    // The host stops after 3 x 65536 + 100 = 196,708 bytes, 97 short of the body. The download
    // therefore hangs at 196,608 / 196,805 ≈ 0.999, shown as 99.
    answer = [&](const QByteArray&) {
        TestHttpsServer::Response response = TestHttpsServer::ok(large);
        response.stallAfter = 3 * 65536 + 100;
        return response;
    };
    UpdateController updater(services());
    UpdateView view(*model, updater, release(large), AppVersion(QStringLiteral("1.0.0")), test::applicationTexts());
    view.show();
    QTest::mouseClick(view.installButton(), Qt::LeftButton);
    ASSERT_TRUE(updater.downloading());
    EXPECT_FALSE(view.installButton()->isEnabled());
    EXPECT_TRUE(view.cancelButton()->isEnabled());
    EXPECT_TRUE(view.progressBar()->isVisible());
    // The fraction must pass 0.99 yet stay below 1, and the bar must sit strictly between empty
    // and full.
    ASSERT_TRUE(QTest::qWaitFor([&] { return updater.progress() > 0.99; }, 15000));
    EXPECT_LT(updater.progress(), 1.0);
    EXPECT_EQ(view.progressLabel()->text(), en(QStringLiteral("update_progress")).replace("{0}", "99"));
    EXPECT_LT(view.progressBar()->value(), view.progressBar()->maximum());
    EXPECT_GT(view.progressBar()->value(), 0);

    // Escape closes the sheet, which cancels the download without an error.
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(view.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !updater.downloading(); }, 10000));
    // A short wait lets any late failure signal arrive before the error and the updates folder are
    // checked.
    QTest::qWait(50);
    EXPECT_FALSE(updater.errorKey().has_value());
    EXPECT_EQ(view.errorAlert(), nullptr);
    EXPECT_TRUE(updatesFolderEmpty());
}

TEST_F(UpdateSheetTest, InstallingCannotBeClosedAndAFailureShowsTheAlert)
{
    // The archive arrives whole and matches its digest, but is no application: the run reaches the
    // installation and then fails.
    answer = [this](const QByteArray&) { return TestHttpsServer::ok(archive); };
    UpdateController updater(services());
    UpdateView view(*model, updater, release(archive), AppVersion(QStringLiteral("1.0.0")), test::applicationTexts());
    view.show();

    // Captures the view's state the moment installing starts. The defaults are the opposite of the
    // expected values, so if the signal never fires the checks fail.
    struct Seen {
        bool installing = false;
        bool cancelEnabled = true;
        bool installEnabled = true;
        bool stillOpenAfterEscape = false;
    } seen;
    // The view is the connection's context. The guard acts only on the first switch to installing,
    // trying both reject and Escape while the install runs.
    QObject::connect(&updater, &UpdateController::installingChanged, &view, [&] {
        if (updater.installing() && !seen.installing) {
            seen.installing = true;
            seen.cancelEnabled = view.cancelButton()->isEnabled();
            seen.installEnabled = view.installButton()->isEnabled();
            view.reject();
            QTest::keyClick(&view, Qt::Key_Escape);
            seen.stillOpenAfterEscape = view.isVisible();
        }
    });
    QTest::mouseClick(view.installButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return updater.errorKey().has_value(); }, 20000));
    EXPECT_TRUE(seen.installing);
    EXPECT_FALSE(seen.cancelEnabled);
    EXPECT_FALSE(seen.installEnabled);
    EXPECT_TRUE(seen.stillOpenAfterEscape);
    // The failed install never asks to end the process.
    EXPECT_EQ(terminated, 0);

    // The failure: the alert with the text of "update_failed"; closing it clears the error and leaves
    // the sheet open with both buttons usable again.
    EXPECT_EQ(updater.errorKey(), std::optional<QString>(QStringLiteral("update_failed")));
    QMessageBox* alert = view.errorAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), en(QStringLiteral("update_failed")));
    EXPECT_EQ(alert->windowTitle(), en(QStringLiteral("app_name")));
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons()[0]->text(), en(QStringLiteral("close")));
    alert->buttons()[0]->click();
    EXPECT_FALSE(updater.errorKey().has_value());
    EXPECT_TRUE(view.isVisible());
    EXPECT_TRUE(view.installButton()->isEnabled());
    EXPECT_TRUE(view.cancelButton()->isEnabled());
    EXPECT_TRUE(updatesFolderEmpty());
}

// --- the settings panel's update check ------------------------------------------------------------

TEST_F(UpdateSheetTest, SettingsCheckShowsCurrentThenOffersANewerRelease)
{
    const AppRelease newer = release(archive, QStringLiteral("Fixes."));
    // Same release but at version 1.0.0, which the panel reports as current.
    AppRelease same = newer;
    same.version = AppVersion(QStringLiteral("1.0.0"));
    QByteArray offered = manifest(same);
    // offered is captured by reference, so reassigning it below changes what the next check
    // receives.
    answer = [&](const QByteArray&) { return TestHttpsServer::ok(offered); };

    SettingsView panel(*model, test::applicationTexts(), services());
    panel.show();
    EXPECT_EQ(panel.versionLabel()->text(), QStringLiteral("1.0.0"));
    EXPECT_EQ(panel.checkUpdatesButton()->text(), en(QStringLiteral("check_updates")));
    EXPECT_FALSE(panel.updateStatusLabel()->isVisibleTo(&panel));

    QTest::mouseClick(panel.checkUpdatesButton(), Qt::LeftButton);
    EXPECT_EQ(panel.checkUpdatesButton()->text(), en(QStringLiteral("checking_updates")));
    EXPECT_FALSE(panel.checkUpdatesButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.updater().checking(); }, 15000));
    EXPECT_TRUE(panel.checkUpdatesButton()->isEnabled());
    EXPECT_TRUE(panel.updateStatusLabel()->isVisibleTo(&panel));
    EXPECT_EQ(panel.updateStatusLabel()->text(), en(QStringLiteral("update_current")));
    // A current version opens no sheet.
    EXPECT_EQ(panel.updateSheet(), nullptr);

    // A newer release opens the sheet; closing the sheet clears the release.
    offered = manifest(newer);
    QTest::mouseClick(panel.checkUpdatesButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.updateSheet() != nullptr; }, 15000));
    UpdateView* sheet = panel.updateSheet();
    EXPECT_EQ(sheet->release(), newer);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->notesLabel()->text(), QStringLiteral("Fixes."));
    // Cancelling the sheet clears the controller's release while the panel stays open.
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(panel.updater().release().has_value());
    EXPECT_TRUE(panel.isVisible());
}

// The kernel as it is, except for one folder this user may not change (a system package's).
class ReadOnlyFolderPlatform : public LinuxUpdatePlatform {
public:
    explicit ReadOnlyFolderPlatform(QString folder) : folder_(std::move(folder)) {}
    // Denies exactly one folder and leaves every other folder to the real platform check.
    bool writable(const QString& folder) const override
    {
        return folder != folder_ && LinuxUpdatePlatform::writable(folder);
    }

private:
    QString folder_;
};

TEST_F(UpdateSheetTest, SettingsCheckOfAnInstallationTheUserCannotChangeSaysSoWithoutAsking)
{
    const QString system = updates.filePath(QStringLiteral("system"));
    ASSERT_TRUE(QDir().mkpath(system));
    const QByteArray newer = manifest(release(archive));
    answer = [&](const QByteArray&) { return TestHttpsServer::ok(newer); };

    const struct {
        const char* installation;
        bool writable;
    } cases[] = {{"in a folder the user cannot change", false}, {"in the user's own folder", true}};
    // In the writable case the blocked folder is /nowhere, so the same bundle path is installable
    // and the check reaches the host once.
    for (const auto& installed : cases) {
        SCOPED_TRACE(installed.installation);
        // Cleared so each case counts only its own requests.
        server.requests.clear();
        UpdateController::Services installation = services();
        // The bundle runs from inside system, the folder the read-only case denies.
        installation.runningBundle = system + QStringLiteral("/VexaSubtitle.app");
        installation.installer.platform =
            std::make_shared<ReadOnlyFolderPlatform>(installed.writable ? QStringLiteral("/nowhere") : system);
        SettingsView panel(*model, test::applicationTexts(), installation);
        panel.show();
        QTest::mouseClick(panel.checkUpdatesButton(), Qt::LeftButton);
        if (installed.writable) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return panel.updateSheet() != nullptr; }, 15000));
            EXPECT_EQ(server.requests.size(), 1);
            continue;
        }
        // Nothing is asked of the release host and nothing is offered: the panel says why.
        EXPECT_FALSE(panel.updater().checking());
        EXPECT_TRUE(panel.checkUpdatesButton()->isEnabled());
        EXPECT_TRUE(panel.updateStatusLabel()->isVisibleTo(&panel));
        EXPECT_EQ(panel.updateStatusLabel()->text(), en(QStringLiteral("update_not_writable")));
        // Waits so that a request sent by mistake would be recorded before requests is inspected.
        QTest::qWait(100);
        EXPECT_TRUE(server.requests.isEmpty());
        EXPECT_EQ(panel.updateSheet(), nullptr);
        EXPECT_EQ(panel.updateAlert(), nullptr);
    }
}

// A host that drips its manifest byte by byte keeps a check going up to its deadline; the user
// cancels it from the panel instead.
TEST_F(UpdateSheetTest, SettingsCheckCanBeCancelledWhileTheHostDrips)
{
    const QByteArray offered = manifest(release(archive));
    answer = [&](const QByteArray&) {
        TestHttpsServer::Response response = TestHttpsServer::ok(offered);
        // One byte every 50 ms keeps the transfer going far longer than the waits below.
        response.dripEvery = std::chrono::milliseconds(50);
        return response;
    };
    SettingsView panel(*model, test::applicationTexts(), services());
    panel.show();
    EXPECT_FALSE(panel.cancelCheckButton()->isVisibleTo(&panel));

    QTest::mouseClick(panel.checkUpdatesButton(), Qt::LeftButton);
    ASSERT_TRUE(panel.updater().checking());
    EXPECT_FALSE(panel.checkUpdatesButton()->isEnabled());
    ASSERT_TRUE(panel.cancelCheckButton()->isVisibleTo(&panel));
    EXPECT_EQ(panel.cancelCheckButton()->text(), en(QStringLiteral("cancel")));
    // Bytes are arriving: the transfer is under way when the user cancels.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests.isEmpty(); }, 15000));
    // Waits after the first request so that some bytes have arrived before cancelling.
    QTest::qWait(200);
    QTest::mouseClick(panel.cancelCheckButton(), Qt::LeftButton);

    // The transfer is aborted at once: nothing is offered, no alert, the panel is ready again.
    EXPECT_FALSE(panel.updater().checking());
    EXPECT_TRUE(panel.checkUpdatesButton()->isEnabled());
    EXPECT_EQ(panel.checkUpdatesButton()->text(), en(QStringLiteral("check_updates")));
    EXPECT_FALSE(panel.cancelCheckButton()->isVisibleTo(&panel));
    EXPECT_FALSE(panel.updater().errorKey().has_value());
    EXPECT_FALSE(panel.updater().release().has_value());
    EXPECT_EQ(panel.updateAlert(), nullptr);
    EXPECT_TRUE(panel.isVisible());
}

TEST_F(UpdateSheetTest, SettingsCheckFailureAlertAndCancelOnClose)
{
    answer = [](const QByteArray&) { return TestHttpsServer::status(500, "Internal Server Error"); };
    SettingsView panel(*model, test::applicationTexts(), services());
    panel.show();
    QTest::mouseClick(panel.checkUpdatesButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.updateAlert() != nullptr; }, 15000));
    QMessageBox* alert = panel.updateAlert();
    EXPECT_EQ(alert->text(), en(QStringLiteral("update_check_failed")));
    EXPECT_EQ(alert->windowTitle(), en(QStringLiteral("app_name")));
    // Escape dismisses the alert, which clears the error.
    alert->reject();
    EXPECT_FALSE(panel.updater().errorKey().has_value());

    // A check still running when the panel closes is cancelled and shows nothing.
    answer = [](const QByteArray&) {
        TestHttpsServer::Response response = TestHttpsServer::ok("{}");
        // Stalls after zero bytes, so the second check keeps running until it is cancelled.
        response.stallAfter = 0;
        return response;
    };
    QTest::mouseClick(panel.checkUpdatesButton(), Qt::LeftButton);
    ASSERT_TRUE(panel.updater().checking());
    // Lets the request get under way before the panel closes.
    QTest::qWait(100);
    QTest::mouseClick(panel.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(panel.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.updater().checking(); }, 10000));
    // A short wait for any late signal before confirming that no error was recorded.
    QTest::qWait(50);
    EXPECT_FALSE(panel.updater().errorKey().has_value());
}

} // namespace
} // namespace vexa
