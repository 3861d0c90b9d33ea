// Signs in to a captioning service on loopback with the real model, shows every screen of the main
// window and saves each as a PNG: the login screen, the caption window with four panes (one of them
// Arabic), the compact strip and the error alert, once per interface language. On X11 it also
// reports whether the pinned window carries _NET_WM_STATE_ABOVE.
//
//   vexa-ui-screenshot OUTPUT_DIR SERVICE_ORIGIN USER PASSWORD
#include "account/AccountClient.h"
#include "account/Credentials.h"
#include "app/StringTable.h"
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"
#include "ui/CaptionView.h"
#include "ui/CaptionWorkspace.h"
#include "ui/ContentView.h"
#include "ui/audio/AudioMeterView.h"
#include "ui/kit/DesktopBrand.h"
#include "ui/kit/DesktopTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <functional>

namespace {

using namespace vexa;

// Runs the event loop until `done` or the limit; a tool, not product code, so waiting here is fine.
bool waitFor(const std::function<bool()>& done, int milliseconds = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void settle(int milliseconds = 400)
{
    waitFor([] { return false; }, milliseconds);
}

bool save(const QPixmap& image, const QString& path)
{
    const bool saved = image.save(path);
    std::printf("%s %s\n", saved ? "saved" : "FAILED", qPrintable(path));
    return saved;
}

QString netWmState(QWidget* window)
{
    QProcess xprop;
    // By title: the native window behind a top-level widget can be re-created when its flags change.
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-name"), window->windowTitle(), QStringLiteral("-notype"),
                                          QStringLiteral("_NET_WM_STATE")});
    xprop.waitForFinished(5000);
    return QString::fromLocal8Bit(xprop.readAllStandardOutput() + xprop.readAllStandardError()).simplified();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fputs("usage: vexa-ui-screenshot OUTPUT_DIR SERVICE_ORIGIN USER PASSWORD\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setWindowIcon(DesktopBrand::applicationIcon());
    // The application's dark scheme, so that alerts look as they do in the application.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette dark;
    dark.setColor(QPalette::Window, DesktopTheme::surface());
    dark.setColor(QPalette::WindowText, DesktopTheme::text());
    dark.setColor(QPalette::Base, DesktopTheme::input());
    dark.setColor(QPalette::Text, DesktopTheme::text());
    dark.setColor(QPalette::Button, DesktopTheme::control());
    dark.setColor(QPalette::ButtonText, DesktopTheme::text());
    QApplication::setPalette(dark);
    const QDir output(QString::fromLocal8Bit(argv[1]));
    const QUrl origin(QString::fromLocal8Bit(argv[2]));
    QTemporaryDir settingsFolder;
    SettingsStore settings(settingsFolder.filePath(QStringLiteral("settings.json")));
    AccountClient client(origin);
    Credentials credentials(QStringLiteral("com.vexasubtitle.screenshot"));
    SubtitleModel::Services services;
    services.defaults = &settings;
    services.translationModeDefaults = &settings;
    services.accountClient = &client;
    services.credentials = &credentials;
    SubtitleModel model(services);
    model.setTargets({QStringLiteral("en"), QStringLiteral("ja"), QStringLiteral("ar")});
    model.setPinned(true);

    const TextLookup lookup = [](const QString& key, const QString& language) {
        return StringTable::shared().string(key, language);
    };
    ContentView::Factories factories;
    factories.meter = [&model, lookup](QWidget* parent) -> QWidget* {
        return new AudioMeterView(model, *model.audioMeter(), false, lookup, parent);
    };
    QMainWindow window;
    window.setMinimumSize(520, 360);
    auto* content = new ContentView(model, lookup, factories);
    window.setCentralWidget(content);
    window.show();
    settle();

    int failures = 0;
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh")}) {
        model.setLanguage(language);
        model.setUsername(QString::fromLocal8Bit(argv[3]));
        model.setPassword(QString());
        settle();
        failures += save(window.grab(), output.filePath(QStringLiteral("login-%1.png").arg(language))) ? 0 : 1;

        model.setPassword(QString::fromLocal8Bit(argv[4]));
        auto login = model.login();
        if (!waitFor([&] { return model.session().has_value() && !model.busy(); })) {
            std::fprintf(stderr, "login failed: %s\n", qPrintable(model.errorKey().value_or(QStringLiteral("timeout"))));
            return 1;
        }
        model.toggleDemo();
        settle(800);
        failures += save(window.grab(), output.filePath(QStringLiteral("captions-%1.png").arg(language))) ? 0 : 1;
        const QString state = netWmState(&window);
        std::printf("pinned window %s: %s\n", state.contains(QStringLiteral("_NET_WM_STATE_ABOVE")) ? "is above" : "NOT above",
                    qPrintable(state));

        const QSize chosen = window.size();
        model.setMinimal(true);
        settle();
        window.resize(900, 240);
        settle();
        failures += save(window.grab(), output.filePath(QStringLiteral("compact-%1.png").arg(language))) ? 0 : 1;
        if (qEnvironmentVariableIsSet("VEXA_SCREENSHOT_DEBUG")) {
            auto* view = content->captionView();
            std::printf("debug: view %d,%d %dx%d visible %d; workspace %dx%d visible %d\n", view->x(), view->y(), view->width(),
                        view->height(), view->isVisible(), view->workspace()->width(), view->workspace()->height(),
                        view->workspace()->isVisible());
        }
        model.setMinimal(false);
        window.resize(chosen);
        settle();

        model.setErrorKey(QStringLiteral("quota_exceeded"));
        settle();
        // Xvfb has no compositor, so the translucent window reads back black from the screen: draw
        // the window and the alert over it as a compositor would.
        QPixmap scene = window.grab();
        if (QMessageBox* alert = content->errorAlert()) {
            const QPixmap sheet = alert->grab();
            QPainter painter(&scene);
            const QRect place(QPoint((scene.width() - sheet.width()) / 2, (scene.height() - sheet.height()) / 3),
                              sheet.deviceIndependentSize().toSize());
            painter.fillRect(place, alert->palette().window());
            painter.drawPixmap(place.topLeft(), sheet);
            painter.setPen(DesktopTheme::selectedBorder());
            painter.drawRect(place.adjusted(-1, -1, 0, 0));
        }
        failures += save(scene, output.filePath(QStringLiteral("error-%1.png").arg(language))) ? 0 : 1;
        if (QMessageBox* alert = content->errorAlert()) {
            alert->escapeButton()->click();
        }
        settle();

        model.toggleDemo();
        auto logout = model.logout();
        if (!waitFor([&] { return !model.session().has_value() && !model.busy(); })) {
            std::fputs("logout did not finish\n", stderr);
            return 1;
        }
        settle();
    }
    return failures == 0 ? 0 : 1;
}
