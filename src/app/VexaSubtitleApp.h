#pragma once

#include "app/DesktopBus.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QApplication;

namespace vexa {

class ApplicationDelegate;
class DesktopControl;
class AccountClient;
class Credentials;
class SettingsStore;
class SubtitleModel;

// The window application: one settings store, one model for the life of the process, one window,
// and the start-up task that runs once when the window is first shown.
class VexaSubtitleApp : public QObject {
    Q_OBJECT
public:
    // The process entry: the exiting modes first, in their fixed order, then the window application.
    static int main(int argc, char** argv);

    // The modes that end the process without a window, each returning the exit status.
    struct ExitingModes {
        std::function<int(const QStringList& arguments)> updateHelper;
        std::function<int()> audioDeviceListing;
        std::function<int()> version;
    };
    static ExitingModes standardExitingModes();

    // Checks "--apply-update" as the first argument, then "--list-audio-devices", then "--version";
    // the exit status if one of them ran, none when the window application is to start.
    static std::optional<int> runExitingModes(const QStringList& arguments,
                                              const ExitingModes& modes = standardExitingModes());

    // Names the process and gives it the application's own look; `main` does this before the window
    // application starts, and so does every host of the window that wants to look like it.
    static void configureApplication(QApplication& app);

    // Where the application finds its services; unset members take the build's values. Hosts that
    // run the real window against a service of their own (acceptance tests) set them.
    struct Endpoints {
        std::optional<QUrl> accountApiBase;
        std::optional<QString> keyringService;
    };

    // Needs a QApplication. `settingsPath` is the user-defaults file.
    VexaSubtitleApp(const QStringList& arguments, const QString& settingsPath, const Endpoints& endpoints = {},
                    QObject* parent = nullptr);
    ~VexaSubtitleApp() override;

    SubtitleModel& model() const { return *model_; }
    ApplicationDelegate& delegate() const { return *delegate_; }
    QWidget* window() const { return window_; }

    // Shows the window; the start-up task runs from the event loop right after.
    void show();
    // The updates folder the start-up task looks into for an installation that never ended; the
    // user's own unless a host (a test) names another before `show()`.
    void setUpdateRoot(const QString& folder) { updateRoot_ = folder; }

    // Puts the application on the session bus as `identifier` (the build's by default), so that the
    // desktop's actions, later launches and other programs reach it; `queue` waits for a name another
    // process still holds. The audio check stays off the bus: it is a diagnostic beside the application.
    DesktopBus::Claim publishOnBus(QDBusConnection connection, bool queue, const QString& identifier = {});
    DesktopControl& desktopControl() const { return *control_; }
    DesktopBus* desktopBus() const { return bus_.get(); }

Q_SIGNALS:
    void startupFinished();

private:
    QCoro::Task<> startupTask();
    // Gives the window at once what its content scheduled for it (size, place, level, title).
    void applyPendingConfiguration();
    // Removes what an interrupted installation left beside the bundle; true when it ended without the
    // new version in place.
    bool recoverInterruptedUpdate() const;

    QStringList arguments_;
    std::optional<QString> updateRoot_;
    std::unique_ptr<SettingsStore> settings_;
    // The account service and the secret store; they outlive the model that uses them.
    std::unique_ptr<AccountClient> accountClient_;
    std::unique_ptr<Credentials> credentials_;
    std::unique_ptr<SubtitleModel> model_;
    std::unique_ptr<ApplicationDelegate> delegate_;
    std::unique_ptr<DesktopControl> control_;
    std::unique_ptr<DesktopBus> bus_;
    QPointer<QWidget> window_;
    bool startupStarted_ = false;
};

} // namespace vexa
