/*
 * Turns the service's command line into a ServiceConfig, or into one of the actions that skip
 * serving. Every option is declared on one QCommandLineParser with its default, the arguments are
 * parsed, and the values are read back in turn, each checked for form and range. The first bad
 * value throws ServiceError naming the option, so no partly filled config is returned. Help,
 * version and hash-password return before any other value is looked at.
 */
#include "ServiceOptions.h"

#include "PocketsphinxRecognizer.h"
#include "ServiceError.h"
#include "ServiceState.h"
#include "UserDirectory.h"

#include <QCommandLineParser>

#include <limits>

namespace vexa::service {

namespace {

// Reads the option's value, which is its declared default when the option was not given, and
// accepts only a whole number in [minimum, maximum]. With bounds 1 and 86400, "0", "90s" and "1e3"
// are all refused. The message repeats the text as typed.
std::int64_t integerOption(const QCommandLineParser& parser, const QString& name, std::int64_t minimum,
                           std::int64_t maximum)
{
    bool ok = false;
    const QString text = parser.value(name);
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < minimum || value > maximum) {
        throw ServiceError(QStringLiteral("--%1: expected a whole number from %2 to %3, got \"%4\"")
                               .arg(name)
                               .arg(minimum)
                               .arg(maximum)
                               .arg(text)
                               .toStdString());
    }
    return value;
}

} // namespace

// Values are read in a fixed order, and maximumSessions depends on the recogniser, so it is read
// after --recognizer. Fields the command line does not reach, such as closeGrace, loginWorkers and
// recognizerThreads, keep the defaults ServiceConfig gives them.
ServiceOptions::Result ServiceOptions::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local reference captioning service: the account API and the live caption WebSocket "
                       "under /vexa/api/subtitle/ on one port."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version."));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address to listen on (default 127.0.0.1; loopback keeps the "
                                                   "service private to this machine)."),
                                    QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Port to listen on (default %1; 0 picks a free one).").arg(ServiceConfig::defaultPort),
        QStringLiteral("port"), QString::number(ServiceConfig::defaultPort));
    // No default value is given, so parser.value() is empty when the option is absent, and that
    // empty path is what selects the demo account below.
    const QCommandLineOption users(QStringLiteral("users"),
                                   QStringLiteral("JSON file with the accounts (passwords as hashes made with "
                                                  "--hash-password). Without it one demo account is served."),
                                   QStringLiteral("file"));
    const QCommandLineOption demoUser(
        QStringLiteral("demo-user"),
        QStringLiteral("User name of the demo account (default %1).").arg(QLatin1String(defaultDemoUser)),
        QStringLiteral("name"), QLatin1String(defaultDemoUser));
    const QCommandLineOption demoPassword(QStringLiteral("demo-password"),
                                          QStringLiteral("Password of the demo account (default %1). Only for "
                                                         "demos on this machine; use --users for real accounts.")
                                              .arg(QLatin1String(defaultDemoPassword)),
                                          QStringLiteral("password"), QLatin1String(defaultDemoPassword));
    const QCommandLineOption demoMinutes(
        QStringLiteral("demo-minutes"),
        QStringLiteral("Minute quota of the demo account (default %1).").arg(ServiceConfig::defaultDemoMinutes),
        QStringLiteral("minutes"), QString::number(ServiceConfig::defaultDemoMinutes));
    const QCommandLineOption tokenLifetime(
        QStringLiteral("token-lifetime"),
        QStringLiteral("Seconds a login stays valid (default %1).").arg(ServiceConfig::defaultTokenLifetime.count()),
        QStringLiteral("seconds"), QString::number(ServiceConfig::defaultTokenLifetime.count()));
    const QCommandLineOption recognizer(QStringLiteral("recognizer"),
                                        QStringLiteral("script (captions from a script, keyed to the audio "
                                                       "received) or pocketsphinx (offline English recognition). "
                                                       "Default script."),
                                        QStringLiteral("name"), QStringLiteral("script"));
    const QCommandLineOption script(QStringLiteral("script"),
                                    QStringLiteral("Caption script (JSON) for the script recogniser; default: "
                                                   "the built-in demo script."),
                                    QStringLiteral("file"));
    const QCommandLineOption model(QStringLiteral("model"),
                                   QStringLiteral("pocketsphinx English model folder (default %1).")
                                       .arg(QLatin1String(PocketsphinxRecognizer::defaultModelDirectory)),
                                   QStringLiteral("folder"),
                                   QLatin1String(PocketsphinxRecognizer::defaultModelDirectory));
    const QCommandLineOption language(QStringLiteral("language"),
                                      QStringLiteral("Code of the spoken language (default en)."),
                                      QStringLiteral("code"), QStringLiteral("en"));
    const QCommandLineOption apertium(QStringLiteral("apertium"),
                                      QStringLiteral("The apertium program (default: apertium from PATH); an "
                                                     "empty value turns translation into Spanish off."),
                                      QStringLiteral("program"), QStringLiteral("apertium"));
    // The default comes from ServiceState::defaultPath(), so the help shows the path this
    // environment would use.
    const QCommandLineOption state(QStringLiteral("state"),
                                   QStringLiteral("SQLite file that keeps tokens and charged audio across restarts "
                                                  "(default %1).")
                                       .arg(ServiceState::defaultPath()),
                                   QStringLiteral("file"), ServiceState::defaultPath());
    // Builds an option whose default is written in seconds: a 20000 ms default becomes the text
    // "20". The value read back is again in seconds and is turned into milliseconds when stored.
    const auto seconds = [](const char* name, const QString& what, std::chrono::milliseconds value) {
        return QCommandLineOption(QLatin1String(name), what.arg(value.count() / 1000), QStringLiteral("seconds"),
                                  QString::number(value.count() / 1000));
    };
    const QCommandLineOption startTimeout =
        seconds("start-timeout", QStringLiteral("Close a live connection that has not sent \"start\" after this "
                                                "many seconds (default %1)."),
                ServiceConfig::defaultStartTimeout);
    const QCommandLineOption idleTimeout =
        seconds("idle-timeout", QStringLiteral("Close a live session that has sent nothing for this many seconds "
                                               "(default %1)."),
                ServiceConfig::defaultIdleTimeout);
    const QCommandLineOption shutdownGrace =
        seconds("shutdown-grace", QStringLiteral("On SIGTERM or SIGINT, wait at most this many seconds for live "
                                                 "sessions to close (default %1)."),
                ServiceConfig::defaultShutdownGrace);
    // A default-constructed Limits supplies the defaults shown in the help and the window it
    // names; the window itself is not an option.
    const LoginThrottle::Limits limits;
    const QCommandLineOption loginLimit(
        QStringLiteral("login-limit"),
        QStringLiteral("Failed logins per user name per %1 seconds before further attempts are refused with 429 "
                       "(default %2).")
            .arg(limits.window.count())
            .arg(limits.perUser),
        QStringLiteral("count"), QString::number(limits.perUser));
    const QCommandLineOption addressLoginLimit(
        QStringLiteral("address-login-limit"),
        QStringLiteral("Failed logins per client address per %1 seconds before further attempts are refused "
                       "(default %2).")
            .arg(limits.window.count())
            .arg(limits.perAddress),
        QStringLiteral("count"), QString::number(limits.perAddress));
    const QCommandLineOption connectionsPerPeer(
        QStringLiteral("connections-per-peer"),
        QStringLiteral("Connections one client address may hold at once; beyond it new ones get 503 (default %1).")
            .arg(ServiceConfig::defaultConnectionsPerPeer),
        QStringLiteral("count"), QString::number(ServiceConfig::defaultConnectionsPerPeer));
    // No default value is given, so the recogniser-dependent default can be chosen after parsing,
    // and isSet() tells whether the user gave a value.
    const QCommandLineOption maximumSessions(
        QStringLiteral("max-sessions"),
        QStringLiteral("Live sessions at once; beyond it a new one is refused with 503 (default %1, or %2 with "
                       "pocketsphinx, whose sessions take about 90 MB each).")
            .arg(ServiceConfig::defaultMaximumSessions)
            .arg(ServiceConfig::defaultMaximumPocketsphinxSessions),
        QStringLiteral("count"));
    const QCommandLineOption hashPassword(QStringLiteral("hash-password"),
                                          QStringLiteral("Read a password from standard input, print its hash "
                                                         "for a users file, and exit."));
    // Every option has to be added before parse(); one added afterwards would be reported as
    // unknown.
    parser.addOptions({help, version, listen, port, users, demoUser, demoPassword, demoMinutes, tokenLifetime,
                       recognizer, script, model, language, apertium, state, startTimeout, idleTimeout, shutdownGrace,
                       loginLimit, addressLoginLimit, hashPassword});
    parser.addOptions({connectionsPerPeer, maximumSessions});

    Result result;
    // parse() fails on an unknown option or a missing value, and errorText() carries the parser's
    // own message.
    if (!parser.parse(arguments)) {
        throw ServiceError(parser.errorText().toStdString());
    }
    // The service takes no positional arguments, and only the first stray one is named.
    if (!parser.positionalArguments().isEmpty()) {
        throw ServiceError(
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().front()).toStdString());
    }
    // Filled before the early returns, so the text is there whichever action is chosen.
    result.helpText = parser.helpText();
    // These three are checked in this order and before any value is validated, so "--help --port
    // x" still shows help, and with both --help and --version, help wins. The config of such a
    // result keeps its defaults.
    if (parser.isSet(help)) {
        result.action = Action::help;
        return result;
    }
    if (parser.isSet(version)) {
        result.action = Action::version;
        return result;
    }
    if (parser.isSet(hashPassword)) {
        result.action = Action::hashPassword;
        return result;
    }

    ServiceConfig& config = result.config;
    // setAddress() takes only numeric IPv4 or IPv6 text, so a host name such as "localhost" is
    // refused.
    if (!config.address.setAddress(parser.value(listen))) {
        throw ServiceError(
            QStringLiteral("--listen: \"%1\" is not an IP address").arg(parser.value(listen)).toStdString());
    }
    // 0 is allowed and picks a free port. The range check keeps the cast to quint16 from wrapping.
    config.port = quint16(integerOption(parser, QStringLiteral("port"), 0, 65535));
    config.usersFile = parser.value(users);
    // Given but empty, as in --users "", is an error rather than a quiet fall back to the demo
    // account.
    if (parser.isSet(users) && config.usersFile.isEmpty()) {
        throw ServiceError("--users: expected a file");
    }
    config.demoUser = parser.value(demoUser);
    config.demoPassword = parser.value(demoPassword);
    // The demo account is needed, and so checked, only when no users file is given.
    if (config.usersFile.isEmpty() && (config.demoUser.isEmpty() || config.demoPassword.isEmpty())) {
        throw ServiceError("--demo-user and --demo-password must not be empty");
    }
    // Zero minutes is accepted, and the upper bound is the largest quota UserDirectory allows.
    config.demoMinutes = integerOption(parser, QStringLiteral("demo-minutes"), 0, UserDirectory::maximumLimitMinutes);
    config.stateFile = parser.value(state);
    // The option has a non-empty default, so this fires only for an explicit empty value.
    if (config.stateFile.isEmpty()) {
        throw ServiceError("--state: expected a file");
    }
    // Both timeouts must be at least one second and at most a day; shutdown grace may be 0 and
    // goes up to an hour.
    constexpr std::int64_t day = 24 * 60 * 60;
    config.startTimeout = std::chrono::seconds(integerOption(parser, QStringLiteral("start-timeout"), 1, day));
    config.idleTimeout = std::chrono::seconds(integerOption(parser, QStringLiteral("idle-timeout"), 1, day));
    config.shutdownGrace = std::chrono::seconds(integerOption(parser, QStringLiteral("shutdown-grace"), 0, 3600));
    // Each of these counts must be at least 1.
    config.loginLimits.perUser = int(integerOption(parser, QStringLiteral("login-limit"), 1, 1'000'000));
    config.loginLimits.perAddress = int(integerOption(parser, QStringLiteral("address-login-limit"), 1, 1'000'000));
    config.connectionsPerPeer = int(integerOption(parser, QStringLiteral("connections-per-peer"), 1, 1'000'000));
    // At most ten years of 365 days, which is 315360000 seconds.
    config.tokenLifetime =
        std::chrono::seconds(integerOption(parser, QStringLiteral("token-lifetime"), 1, 10LL * 365 * 24 * 60 * 60));

    // Names are compared exactly, so "Pocketsphinx" is refused.
    const QString recognizerName = parser.value(recognizer);
    if (recognizerName == QStringLiteral("script")) {
        config.recognizer = ServiceConfig::Recognizer::script;
    } else if (recognizerName == QStringLiteral("pocketsphinx")) {
        config.recognizer = ServiceConfig::Recognizer::pocketsphinx;
    } else {
        throw ServiceError(QStringLiteral("--recognizer: expected script or pocketsphinx, got \"%1\"")
                               .arg(recognizerName)
                               .toStdString());
    }
    // The default follows the recogniser chosen just above: 16 with pocketsphinx and 500 with
    // script. An explicit --max-sessions overrides either.
    config.maximumSessions = config.recognizer == ServiceConfig::Recognizer::pocketsphinx
                                 ? ServiceConfig::defaultMaximumPocketsphinxSessions
                                 : ServiceConfig::defaultMaximumSessions;
    if (parser.isSet(maximumSessions)) {
        config.maximumSessions = int(integerOption(parser, QStringLiteral("max-sessions"), 1, 1'000'000));
    }
    // As with --users, an explicit empty value is refused, while an absent option leaves the path
    // empty so the built-in script is used.
    config.scriptFile = parser.value(script);
    if (parser.isSet(script) && config.scriptFile.isEmpty()) {
        throw ServiceError("--script: expected a file");
    }
    // The model folder is taken as given; whether it loads is not checked here.
    config.modelDirectory = parser.value(model);
    config.translation.spokenLanguage = parser.value(language);
    // The option defaults to "en", so this fires only for an explicit empty value.
    if (config.translation.spokenLanguage.isEmpty()) {
        throw ServiceError("--language: expected a language code");
    }
    // Unlike the other texts, an empty value is accepted here; the help says it turns translation
    // into Spanish off.
    config.translation.apertiumProgram = parser.value(apertium);
    return result;
}

} // namespace vexa::service
