#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace vexa::acceptance {

// How long a step waits for the application or a display server to get somewhere. Running out fails
// the check that follows; it is never a measurement.
constexpr int patienceMs = 30'000;

// Runs the event loop in steps until `done` or the patience runs out; true when `done`.
bool waitUntil(const std::function<bool()>& done, int milliseconds = patienceMs);

// The real vexa-subtitle executable and the reference captioning service (demo account), started as
// a user would run them. The application talks to the service at the address compiled into it, so
// both run in a network of their own (see isolateNetwork) where that address is free.
class AppUnderTest {
public:
    AppUnderTest();
    ~AppUnderTest();

    // Moves this process, and so everything it starts, into a network namespace of its own with only
    // a loopback interface; needs root. Filesystem sockets (X11, Wayland, D-Bus, PulseAudio) still
    // reach the test services. An empty string on success, else the reason.
    static QString isolateNetwork();

    // Starts the service on the application's compiled-in address.
    bool startService();
    // Settings the next start reads, as if the user had chosen them in an earlier run.
    bool presetSettings(const QJsonObject& settings);
    // The application's data folder ($XDG_DATA_HOME/<AppIdentifier>) in the home it runs with.
    QString dataFolder() const;
    // Starts the application with fresh settings (or the preset ones). `display` holds DISPLAY or WAYLAND_DISPLAY and
    // QT_QPA_PLATFORM; everything else comes from the test environment.
    bool startApplication(const QProcessEnvironment& display, const QStringList& arguments = {});
    // Launches the executable once more, as a user would from the menu, a shortcut or a terminal while
    // the application runs, with the same display and settings, and waits for it to end.
    struct Launch {
        bool finished = false;
        int exitCode = -1;
        QString output;
    };
    Launch launchAgain(const QProcessEnvironment& display, const QStringList& arguments) const;
    // Ends the application as the desktop does at logout (SIGTERM), and waits for it.
    bool stopApplication();
    qint64 pid() const;
    bool running() const;
    QString output() const;
    // Forgets a session the keyring may hold from an earlier run, so that the login screen shows.
    static bool forgetStoredSession();
    // Signs in to the service over its account API and stores the session in the keyring as the
    // application would, so that the next start restores it.
    bool storeSessionOf(const QString& user, const QString& password);

    // The application identifier the executable was built with: its name on the session bus.
    static QString identifier();

    // Where screenshots of a run go (created on first use).
    static QString screenshotFolder();

private:
    QProcessEnvironment environmentFor(const QProcessEnvironment& display) const;

    QTemporaryDir home_;
    std::unique_ptr<QProcess> service_;
    std::unique_ptr<QProcess> application_;
};

} // namespace vexa::acceptance
