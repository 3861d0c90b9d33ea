// Renders the panels of the interface to PNG files for a person to look at: the settings panel in
// English and Japanese, the update sheet during a download, and the local audio check window (a
// microphone fed with a sine, and a device that fails). The update sheet talks to a real HTTPS
// release host on loopback that stops sending part-way; the check window captures the test
// environment's "mic".
//
//   vexa-ui-panels-screenshot OUTPUT_DIR
#include "app/StringTable.h"
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"
#include "ui/audio/LocalAudioCheckView.h"
#include "ui/settings/SettingsView.h"
#include "ui/update/UpdateView.h"
#include "update/Sha256.h"

#include "PulseTestSupport.h"
#include "TestCertificates.h"
#include "TestHttpsServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

using namespace vexa;

// Polls `done` while processing events, returning false after `milliseconds`. The callers here
// ignore the result, so a screenshot is taken even when the awaited state never came.
bool waitFor(const std::function<bool()>& done, int milliseconds = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) {
            return false;
        }
        // Processes events for up to 20 ms, then sleeps 5 ms, so the loop does not spin.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

bool save(QWidget& widget, const QString& path)
{
    // A predicate that is never true turns waitFor into a 300 ms pause that keeps events flowing,
    // so pending layout and painting finish before the grab.
    waitFor([] { return false; }, 300);
    const bool saved = widget.grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "FAILED", qPrintable(path));
    return saved;
}

TextLookup texts()
{
    return [](const QString& key, const QString& language) { return StringTable::shared().string(key, language); };
}

AccountStatus sampleStatus()
{
    AccountStatus status;
    // The quota below leaves 412 of 600 minutes.
    status.user = AccountUser{QStringLiteral("7"), QStringLiteral("demo"), std::nullopt};
    status.quota.limitMinutes = 600;
    status.quota.remainingMinutes = 412;
    status.membership = AccountMembership{QStringLiteral("pro"), std::nullopt, QStringLiteral("active")};
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: vexa-ui-panels-screenshot OUTPUT_DIR\n", stderr);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir work;
    // Settings are kept in the temporary folder, and the same store serves as both services of the
    // model.
    SettingsStore store(work.filePath(QStringLiteral("settings.json")));
    SubtitleModel model(SubtitleModel::Services{&store, &store});
    model.setTargets({QStringLiteral("en"), QStringLiteral("ja"), QStringLiteral("ar")});
    model.setSession(AccountSession{QStringLiteral("token"), 0, sampleStatus().user});
    model.setStatus(sampleStatus());
    model.setFontSize(24);
    // Collects every save result; a single failure turns the exit status into 1.
    bool ok = true;

    // A release host that offers 2.0.0 and stops sending the archive at 60 %.
    const test::TestCertificates::Identity authority = test::TestCertificates::authority();
    test::TestHttpsServer server(authority);
    // The archive is 10 × 65536 bytes and the stall point is just past 6 × 65536, which is 60 %.
    // Progress can therefore pass the 0.5 awaited below before the transfer stops.
    const QByteArray archive(10 * 65536, 'a');
    AppRelease release;
    release.version = AppVersion(QStringLiteral("2.0.0"));
    release.url = QUrl(QStringLiteral("https://127.0.0.1:%1/downloads/VexaSubtitle-2.0.0.zip").arg(server.port()));
    release.size = archive.size();
    // Size and digest are computed from the very bytes the server sends.
    release.sha256 = Sha256::hex(archive);
    release.notes = QStringLiteral("• Faster captions in complete mode\n• Fixes for <b>markup</b> shown as text\n"
                                   "• Arabic panes align to the right");
    // Every request gets the same archive response, whatever its path.
    server.handler = [&](const QByteArray&) {
        test::TestHttpsServer::Response response = test::TestHttpsServer::ok(archive);
        response.stallAfter = 6 * 65536 + 10;
        return response;
    };
    UpdateController::Services updates;
    // The release server entry carries the test authority's certificates and points at the
    // loopback server's port.
    updates.updater.server = ReleaseServer{QStringLiteral("127.0.0.1"), server.port(), server.caCertificates()};
    updates.installer = UpdateInstaller::Environment::standard();
    updates.installer.updateRoot = work.filePath(QStringLiteral("updates"));
    updates.currentVersion = AppVersion(QStringLiteral("1.4.12"));

    for (const QString& language : {QStringLiteral("en"), QStringLiteral("ja")}) {
        model.setLanguage(language);
        SettingsView panel(model, texts(), updates);
        panel.show();
        // Up to 3 s for the microphone list to fill, so the screenshot shows devices when there
        // are any.
        waitFor([&] { return !model.microphones().isEmpty(); }, 3000);
        // save comes before `&& ok` so that it still runs after an earlier failure.
        ok = save(panel, output + QStringLiteral("/settings-%1.png").arg(language)) && ok;
        // Scrolls to the end for the second screenshot of the same panel.
        panel.scrollArea()->verticalScrollBar()->setValue(panel.scrollArea()->verticalScrollBar()->maximum());
        ok = save(panel, output + QStringLiteral("/settings-%1-bottom.png").arg(language)) && ok;
    }

    model.setLanguage(QStringLiteral("en"));
    {
        UpdateController updater(updates);
        UpdateView sheet(model, updater, release, updates.currentVersion, texts());
        sheet.show();
        updater.install(release, {});
        waitFor([&] { return updater.progress() > 0.5; });
        ok = save(sheet, output + QStringLiteral("/update-sheet-downloading.png")) && ok;
        updater.cancel();
    }

    {
        // Selects the capture device by the UID "mic" for the check below.
        qputenv("VEXA_CHECK_MICROPHONE_UID", "mic");
        test::SignalPlayer player(QStringLiteral("mic-feed"), 440, 0.5);
        LocalAudioCheckView::Options options;
        options.check.reportFolder = work.filePath(QStringLiteral("audio-checks"));
        // An empty terminate callback means a request from the view to end does nothing to this
        // tool.
        options.terminate = [] {};
        LocalAudioCheckView check(model, LocalAudioCheckView::Source::microphone, texts(), options);
        check.resize(640, 480);
        check.show();
        // Waits until the meter shows signal above 0.3 before the screenshot.
        waitFor([&] { return check.check().meter()->level() > 0.3; });
        ok = save(check, output + QStringLiteral("/audio-check.png")) && ok;
    }
    {
        // Points the system-audio check at an output UID that the check is then expected to report
        // as failed, which the wait below needs.
        qputenv("VEXA_CHECK_OUTPUT_UID", "no-such-output");
        LocalAudioCheckView::Options options;
        options.check.reportFolder = work.filePath(QStringLiteral("audio-checks"));
        options.terminate = [] {};
        LocalAudioCheckView check(model, LocalAudioCheckView::Source::system, texts(), options);
        check.resize(640, 480);
        check.show();
        waitFor([&] { return check.check().failed(); });
        ok = save(check, output + QStringLiteral("/audio-check-failed.png")) && ok;
    }
    // Exit status 1 when any screenshot could not be saved.
    return ok ? 0 : 1;
}
