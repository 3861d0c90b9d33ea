#include "app/VexaSubtitleApp.h"

#include "account/AccountClient.h"
#include "account/Credentials.h"
#include "app/ApplicationDelegate.h"
#include "app/CommandLine.h"
#include "app/DesktopControl.h"
#include "app/DisplayPlatform.h"
#include "app/FontWarmUp.h"
#include "app/StringTable.h"
#include "audio/AudioDevices.h"
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"
#include "session/TranscriptJournalFolder.h"
#include "ui/ContentView.h"
#include "ui/DeferredWindowIcon.h"
#include "ui/ExportSaveDialog.h"
#include "ui/audio/AudioMeterView.h"
#include "ui/audio/LocalAudioCheckView.h"
#include "ui/kit/DesktopBrand.h"
#include "ui/settings/SettingsView.h"
#include "update/AppUpdater.h"
#include "update/BundleInfo.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateRecovery.h"
#include "vexa/BuildSettings.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDialog>
#include <QDir>
#include <QMainWindow>
#include <QPalette>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <vector>

namespace vexa {
namespace {

constexpr QSize defaultWindowSize{1060, 720};
constexpr QSize minimumWindowSize{520, 360};

// The application always uses its dark colour scheme, whatever the desktop's.
void applyDarkScheme(QApplication& app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x1c, 0x1c, 0x1e));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(0x12, 0x12, 0x14));
    palette.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x29));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, QColor(0x2c, 0x2c, 0x2e));
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(0x2c, 0x2c, 0x2e));
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x63, 0x63, 0x66));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x63, 0x63, 0x66));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x63, 0x63, 0x66));
    app.setPalette(palette);
}

// Every text the user sees comes from the compiled-in string tables.
TextLookup stringTableLookup()
{
    return [](const QString& key, const QString& language) { return StringTable::shared().string(key, language); };
}

// WINDOW: the main window; its content follows the model (login, captions or the audio check).
QWidget* createWindow(SubtitleModel& model, const QStringList& arguments)
{
    auto* window = new QMainWindow;
    WindowConfiguration::prepare(window);
    window->setWindowTitle(QStringLiteral("VexaSubtitle"));
    DeferredWindowIcon::set(window, DesktopBrand::applicationIcon());
    window->setMinimumSize(minimumWindowSize);
    window->resize(defaultWindowSize);
    const TextLookup lookup = stringTableLookup();
    ContentView::Factories factories;
    if (const std::optional<AudioCaptureTypes::Source> source = CommandLine::localAudioCheckSource(arguments)) {
        factories.audioCheck = [&model, source = *source, lookup](QWidget* parent) -> QWidget* {
            return new LocalAudioCheckView(model, source, lookup, parent);
        };
    }
    factories.meter = [&model, lookup](QWidget* parent) -> QWidget* {
        return new AudioMeterView(model, *model.audioMeter(), false, lookup, parent);
    };
    // The settings panel is itself the sheet.
    factories.settingsPanel = [&model, lookup](QWidget* parent) -> QDialog* {
        return new SettingsView(model, lookup, parent);
    };
    window->setCentralWidget(new ContentView(model, lookup, factories));
    return window;
}

QStringList argumentsOf(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return arguments;
}

} // namespace

VexaSubtitleApp::ExitingModes VexaSubtitleApp::standardExitingModes()
{
    ExitingModes modes;
    // UPDATE-HELPER: the installation helper runs here and its status ends the process.
    modes.updateHelper = [](const QStringList& arguments) {
        return UpdateInstaller::handleCommandLine(arguments).value_or(1);
    };
    // AUDIO-DEVICE-LISTING: prints the devices as JSON; a failure prints nothing and exits 1.
    modes.audioDeviceListing = [] { return AudioDevices::runListingMode(std::cout); };
    // VERSION: the version the updater compares releases with, read from the running bundle.
    modes.version = [] {
        std::cout << "VexaSubtitle " << AppUpdater::currentVersion().description().toStdString() << std::endl;
        return 0;
    };
    return modes;
}

std::optional<int> VexaSubtitleApp::runExitingModes(const QStringList& arguments, const ExitingModes& modes)
{
    if (CommandLine::requestsUpdateHelper(arguments)) {
        return modes.updateHelper(arguments);
    }
    if (CommandLine::requestsAudioDeviceListing(arguments)) {
        return modes.audioDeviceListing();
    }
    if (CommandLine::requestsVersion(arguments)) {
        return modes.version();
    }
    return std::nullopt;
}

int VexaSubtitleApp::main(int argc, char** argv)
{
    const QStringList processArguments = argumentsOf(argc, argv);
    if (const std::optional<int> status = runExitingModes(processArguments)) {
        return *status;
    }
    // SINGLE-INSTANCE: a launch while the application runs hands its request (a verb, or just
    // "show yourself") to that instance and ends, before it connects to the display. The audio check
    // runs beside the application; a launch by the updater replaces an instance that may still be
    // ending, so it waits for the name instead. Without a session bus every launch is an instance.
    const QString identifier = QString::fromUtf8(build::appIdentifier);
    const bool onBus = !CommandLine::localAudioCheckSource(processArguments);
    const bool successor = CommandLine::succeedsUpdatedInstance(processArguments);
    const std::optional<QString> action = CommandLine::desktopAction(processArguments);
    const auto handOver = [&] {
        switch (
            DesktopBus::handOver(QDBusConnection::sessionBus(), identifier, action, DesktopBus::launchPlatformData())) {
        case DesktopBus::Handover::noInstance:
            return std::optional<int>();
        case DesktopBus::Handover::delivered:
            return std::optional<int>(0);
        case DesktopBus::Handover::failed:
            std::cerr << "VexaSubtitle is running but did not answer." << std::endl;
            return std::optional<int>(1);
        }
        return std::optional<int>();
    };
    if (onBus && !successor) {
        if (const std::optional<int> status = handOver()) {
            return *status;
        }
    }

    // Before the display connection, which takes long enough to hide it.
    const FontWarmUp fonts;
    // Qt takes its platform from the arguments; the extra pair is consumed by Qt and never reaches
    // QApplication::arguments().
    std::vector<char*> qtArguments(argv, argv + argc);
    const std::optional<QString> platform =
        DisplayPlatform::preferred(QProcessEnvironment::systemEnvironment(), argumentsOf(argc, argv));
    QByteArray platformOption("-platform");
    QByteArray platformName = platform.value_or(QString()).toLocal8Bit();
    if (platform) {
        // Right after the program path, where there is one.
        const auto place = qtArguments.begin() + std::min<std::ptrdiff_t>(1, std::ssize(qtArguments));
        qtArguments.insert(place, {platformOption.data(), platformName.data()});
    }
    int qtArgumentCount = static_cast<int>(qtArguments.size());
    qtArguments.push_back(nullptr);
    QApplication app(qtArgumentCount, qtArguments.data());
    configureApplication(app);
    VexaSubtitleApp application(QApplication::arguments(), SettingsStore::standardPath());
    if (onBus && application.publishOnBus(QDBusConnection::sessionBus(), successor) == DesktopBus::Claim::taken) {
        // Another launch took the name since this one looked.
        return handOver().value_or(1);
    }
    application.show();
    return QApplication::exec();
}

void VexaSubtitleApp::configureApplication(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("VexaSubtitle"));
    QApplication::setApplicationVersion(QLatin1String(build::appVersion));
    // The menu entry is installed as <identifier>.desktop (packaging/); Wayland matches windows to it.
    QApplication::setDesktopFileName(QString::fromUtf8(build::appIdentifier));
    QApplication::setQuitOnLastWindowClosed(true);
    applyDarkScheme(app);
}

VexaSubtitleApp::VexaSubtitleApp(const QStringList& arguments, const QString& settingsPath, const Endpoints& endpoints,
                                 QObject* parent)
    : QObject(parent), arguments_(arguments), settings_(std::make_unique<SettingsStore>(settingsPath)),
      accountClient_(endpoints.accountApiBase ? std::make_unique<AccountClient>(*endpoints.accountApiBase)
                                              : std::make_unique<AccountClient>()),
      credentials_(endpoints.keyringService ? std::make_unique<Credentials>(*endpoints.keyringService)
                                            : std::make_unique<Credentials>()),
      delegate_(std::make_unique<ApplicationDelegate>())
{
    if (!CommandLine::localAudioCheckSource(arguments_)) {
        // The start-up task restores the account with what this reads meanwhile.
        credentials_->loadAhead();
    }
    // The one store serves both roles: the standard defaults and the translation-mode defaults.
    SubtitleModel::Services services;
    services.defaults = settings_.get();
    services.translationModeDefaults = settings_.get();
    services.accountClient = accountClient_.get();
    services.credentials = credentials_.get();
    // The save panel of the export, offered in the user's documents folder, its file types named in
    // the interface language.
    services.chooseExportDestination = [this](const QString& suggestedFileName, const QList<ExportChoice>& choices) {
        return ExportSaveDialog::choose(window_, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                        suggestedFileName, choices, stringTableLookup(), model_->language());
    };
    // Every live session's transcript is journaled in the application's data folder.
    services.transcriptFolder = TranscriptJournalFolder::standardPath();
    model_ = std::make_unique<SubtitleModel>(services);
    window_ = createWindow(*model_, arguments_);
    window_->setAttribute(Qt::WA_DeleteOnClose);
    control_ = std::make_unique<DesktopControl>(*model_);
    control_->setWindow(window_);
}

DesktopBus::Claim VexaSubtitleApp::publishOnBus(QDBusConnection connection, bool queue, const QString& identifier)
{
    DesktopBus::Handlers handlers;
    handlers.activate = [this] { control_->activate(); };
    handlers.activateAction = [this](const QString& action) { control_->perform(action); };
    bus_ = std::make_unique<DesktopBus>(identifier.isEmpty() ? QString::fromUtf8(build::appIdentifier) : identifier,
                                        *model_, handlers);
    const DesktopBus::Claim claim = bus_->publish(connection, queue);
    if (claim != DesktopBus::Claim::owned && claim != DesktopBus::Claim::queued) {
        bus_.reset();
    }
    // A queued claim becomes the name's once the instance this one replaces has gone; until then
    // nothing reaches this process from outside, so click-through waits for the name too.
    control_->setReachable(claim == DesktopBus::Claim::owned);
    if (claim == DesktopBus::Claim::queued) {
        connect(connection.interface(), &QDBusConnectionInterface::serviceRegistered, this,
                [this, name = bus_->identifier()](const QString& acquired) {
                    if (acquired == name) {
                        control_->setReachable(true);
                    }
                });
    }
    return claim;
}

VexaSubtitleApp::~VexaSubtitleApp()
{
    delete window_.data();
}

void VexaSubtitleApp::applyPendingConfiguration()
{
    if (!window_) {
        return;
    }
    if (auto* content = qobject_cast<ContentView*>(static_cast<QMainWindow*>(window_.data())->centralWidget())) {
        content->windowConfiguration()->applyPending();
    }
}

void VexaSubtitleApp::show()
{
    applyPendingConfiguration();
    window_->show();
    if (!startupStarted_) {
        startupStarted_ = true;
        QTimer::singleShot(0, this, [this] { startupTask(); });
    }
}

bool VexaSubtitleApp::recoverInterruptedUpdate() const
{
    UpdateInstaller::Environment environment = UpdateInstaller::Environment::standard();
    if (updateRoot_) {
        environment.updateRoot = *updateRoot_;
    }
    const QString bundle = BundleInfo::bundleOfExecutable(environment.ownExecutable).value_or(QString());
    return UpdateRecovery(std::move(environment)).atStart(bundle).failed;
}

QCoro::Task<> VexaSubtitleApp::startupTask()
{
    delegate_->setModel(model_.get());
    // "--start" as the first launch: the session starts once the stored account is signed in (or
    // the user signs in), through the billing notice.
    if (CommandLine::desktopAction(arguments_) == QStringLiteral("start")) {
        control_->perform(QStringLiteral("start"));
    }
    // UPDATE-STARTUP-SIGNAL: completes the hand-off from the old process of an update
    // ("--update-ready=" as the only argument).
    UpdateInstaller::signalStartup(arguments_);
    // UPDATE-RECOVERY: a helper that died before the new version ran, without anybody left to report
    // it, is reported here.
    const bool interruptedUpdate = recoverInterruptedUpdate();
    if (CommandLine::reportsFailedUpdate(arguments_) || interruptedUpdate) {
        model_->setErrorKey(errorKey::updateFailed);
    }
    if (!CommandLine::localAudioCheckSource(arguments_)) {
        // Signs the stored account back in.
        co_await model_->restore();
        // A restored session brings the caption screen: the window takes its size now, before the
        // screen is first painted at the login screen's size and then resized in front of the user.
        applyPendingConfiguration();
    }
    Q_EMIT startupFinished();
    co_return;
}

} // namespace vexa
