#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QApplication;

namespace vexa {

class ApplicationDelegate;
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

    // Name, desktop entry and the dark colour scheme of the process's one QApplication.
    static void configureApplication(QApplication& app);

    // The account service and the secret store the window application talks to.
    struct Backends {
        std::unique_ptr<AccountClient> accountClient;
        std::unique_ptr<Credentials> credentials;
    };
    // This build's account service and the application's own secret-store item.
    static Backends standardBackends();

    // Needs a QApplication. `settingsPath` is the user-defaults file.
    VexaSubtitleApp(const QStringList& arguments, const QString& settingsPath, QObject* parent = nullptr);
    // With other backends: measurement drivers point the real window application at a service of
    // their own.
    VexaSubtitleApp(const QStringList& arguments, const QString& settingsPath, Backends backends,
                    QObject* parent = nullptr);
    ~VexaSubtitleApp() override;

    SubtitleModel& model() const { return *model_; }
    ApplicationDelegate& delegate() const { return *delegate_; }
    QWidget* window() const { return window_; }

    // Shows the window; the start-up task runs from the event loop right after.
    void show();

Q_SIGNALS:
    void startupFinished();

private:
    QCoro::Task<> startupTask();

    QStringList arguments_;
    std::unique_ptr<SettingsStore> settings_;
    // The account service and the secret store; they outlive the model that uses them.
    std::unique_ptr<AccountClient> accountClient_;
    std::unique_ptr<Credentials> credentials_;
    std::unique_ptr<SubtitleModel> model_;
    std::unique_ptr<ApplicationDelegate> delegate_;
    QPointer<QWidget> window_;
    bool startupStarted_ = false;
};

} // namespace vexa
