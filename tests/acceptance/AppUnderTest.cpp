/*
 * Runs the real application and the reference captioning service as child processes for acceptance
 * tests. Each gets a temporary home whose config and data folders the application finds through
 * the XDG variables that environmentFor sets. Keyring sessions are stored or cleared with
 * secret-tool, and logins go straight to the service's account API. isolateNetwork acts on this
 * process, so it affects only children started after it. The destructor stops any child still
 * running, then clears the stored session.
 */
#include "acceptance/AppUnderTest.h"

#include "vexa/BuildSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QUrl>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexa::acceptance {

// `done` is always checked first, and the deadline only after a false answer. Each round processes
// events for up to 50 ms and then sleeps 50 ms, so the call can run past `milliseconds` by about
// one round.
bool waitUntil(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return true;
}

AppUnderTest::AppUnderTest() = default;

// Each running child gets SIGTERM and five seconds, then SIGKILL and five more; a null or already
// ended child is skipped.
AppUnderTest::~AppUnderTest()
{
    for (QProcess* process : {application_.get(), service_.get()}) {
        if (process && process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
    // Other suites start the application too: a session left in the keyring would sign them in.
    forgetStoredSession();
}

QString AppUnderTest::isolateNetwork()
{
    if (unshare(CLONE_NEWNET) != 0) {
        return QStringLiteral("unshare(CLONE_NEWNET): %1 (the acceptance tests run as root)")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // A fresh namespace's loopback starts down: its flags are read over a throwaway datagram
    // socket, IFF_UP is added, and the flags are written back.
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = socket >= 0 && ioctl(socket, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ioctl(socket, SIOCSIFFLAGS, &request) == 0;
    // The checks short-circuit, so errno still holds the error of the first step that failed.
    const QString reason =
        up ? QString() : QStringLiteral("loopback: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (socket >= 0) {
        close(socket);
    }
    return reason;
}

bool AppUnderTest::startService()
{
    // port(80) gives 80 when the compiled-in address names no port.
    const QUrl base(QString::fromLatin1(build::accountApiBase));
    service_ = std::make_unique<QProcess>();
    service_->setProcessChannelMode(QProcess::SeparateChannels);
    // Success needs the service to have started, then to print a first line or exit within the
    // patience, and still to be running; a service that quit before listening fails.
    service_->start(
        QStringLiteral(VEXA_CAPTION_SERVICE_EXECUTABLE),
        // A state file of its own: the service holds its state file exclusively, and other suites run
        // services beside this one.
        {QStringLiteral("--listen"), base.host(), QStringLiteral("--port"), QString::number(base.port(80)),
         QStringLiteral("--state"), home_.filePath(QStringLiteral("service-state.sqlite"))});
    // Its first line names the address once it listens.
    return service_->waitForStarted(patienceMs) &&
           waitUntil([this] { return service_->canReadLine() || service_->state() == QProcess::NotRunning; }) &&
           service_->state() == QProcess::Running;
}

bool AppUnderTest::forgetStoredSession()
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("clear"), QStringLiteral("service"), QString::fromLatin1(build::appIdentifier),
                QStringLiteral("account"), QStringLiteral("session")});
    // Only a normal exit is required, not exit code 0, so clearing when no session is stored still
    // counts as success.
    return tool.waitForFinished(patienceMs) && tool.exitStatus() == QProcess::NormalExit;
}

bool AppUnderTest::storeSessionOf(const QString& user, const QString& password)
{
    QNetworkAccessManager network;
    QNetworkRequest request(
        QUrl(QString::fromLatin1(build::accountApiBase) + QStringLiteral("/vexa/api/subtitle/account/login")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("username"), user}, {QStringLiteral("password"), password}})
            .toJson(QJsonDocument::Compact);
    // Declared after `network`, the reply is destroyed before its manager; it only progresses
    // while waitUntil processes events.
    std::unique_ptr<QNetworkReply> reply(network.post(request, body));
    if (!waitUntil([&] { return reply->isFinished(); }) || reply->error() != QNetworkReply::NoError) {
        return false;
    }
    // The service answers with the session record the application keeps.
    const QJsonObject session = QJsonDocument::fromJson(reply->readAll()).object();
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("store"), QStringLiteral("--label=VexaSubtitle"), QStringLiteral("service"),
                QString::fromLatin1(build::appIdentifier), QStringLiteral("account"), QStringLiteral("session")});
    // The secret goes in on standard input, which is then closed so secret-tool sees its end; here
    // a nonzero exit code fails too.
    tool.write(QJsonDocument(session).toJson(QJsonDocument::Compact));
    tool.closeWriteChannel();
    return tool.waitForFinished(patienceMs) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QString AppUnderTest::dataFolder() const
{
    return home_.filePath(QStringLiteral("data/") + QString::fromLatin1(build::appIdentifier));
}

bool AppUnderTest::presetSettings(const QJsonObject& settings)
{
    // This is the same folder the application resolves from XDG_CONFIG_HOME, which environmentFor
    // points into this home.
    const QString folder = home_.filePath(QStringLiteral("config/") + QString::fromLatin1(build::appIdentifier));
    QFile file(QDir(folder).filePath(QStringLiteral("settings.json")));
    // Opening WriteOnly truncates an earlier file; a write of no bytes counts as failure.
    return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(settings).toJson()) > 0;
}

QProcessEnvironment AppUnderTest::environmentFor(const QProcessEnvironment& display) const
{
    // Display variables inherited from the test are removed before `display` is added, so one that
    // `display` leaves out cannot reach the application.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"),
                                QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("XDG_SESSION_TYPE")}) {
        environment.remove(name);
    }
    environment.insert(display);
    // Fresh settings: every run starts from the defaults a new user has.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral("data")));
    return environment;
}

bool AppUnderTest::startApplication(const QProcessEnvironment& display, const QStringList& arguments)
{
    application_ = std::make_unique<QProcess>();
    application_->setProcessEnvironment(environmentFor(display));
    // Merged channels let output() return standard output and standard error together.
    application_->setProcessChannelMode(QProcess::MergedChannels);
    application_->start(QStringLiteral(VEXA_SUBTITLE_EXECUTABLE), arguments);
    return application_->waitForStarted(patienceMs);
}

AppUnderTest::Launch AppUnderTest::launchAgain(const QProcessEnvironment& display, const QStringList& arguments) const
{
    QProcess process;
    process.setProcessEnvironment(environmentFor(display));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(VEXA_SUBTITLE_EXECUTABLE), arguments);
    Launch launch;
    // Each wait gets the full patience; a launch that does not end in time is killed so it does
    // not outlive this call.
    launch.finished = process.waitForStarted(patienceMs) && process.waitForFinished(patienceMs);
    if (!launch.finished) {
        process.kill();
        process.waitForFinished(patienceMs);
    }
    // The exit code is -1 when the launch timed out or crashed, so only a real exit code reaches
    // the caller.
    launch.exitCode = launch.finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    launch.output = QString::fromLocal8Bit(process.readAll());
    return launch;
}

bool AppUnderTest::stopApplication()
{
    if (!application_) {
        return true;
    }
    application_->terminate();
    // waitForFinished answers false for a process that has already ended, so true means it was
    // running and ended within the patience.
    return application_->waitForFinished(patienceMs);
}

qint64 AppUnderTest::pid() const
{
    return application_ ? application_->processId() : 0;
}

bool AppUnderTest::running() const
{
    return application_ && application_->state() == QProcess::Running;
}

QString AppUnderTest::output() const
{
    // readAll consumes what is buffered, so each call returns only the output produced since the
    // last one.
    return application_ ? QString::fromLocal8Bit(application_->readAll()) : QString();
}

QString AppUnderTest::identifier()
{
    return QString::fromLatin1(build::appIdentifier);
}

QString AppUnderTest::screenshotFolder()
{
    // The environment variable, when set, replaces the folder the build was configured with.
    const QString folder =
        qEnvironmentVariable("VEXA_ACCEPTANCE_SCREENSHOTS", QStringLiteral(VEXA_ACCEPTANCE_SCREENSHOTS));
    QDir().mkpath(folder);
    return folder;
}

} // namespace vexa::acceptance
