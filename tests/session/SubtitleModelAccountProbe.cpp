// The application's sign-in in a process of its own, so that a test can watch everything the process
// prints and writes, and can give it another D-Bus session (one without a Secret Service). Prints the
// outcome, never a secret:
//
//   session_account_probe ORIGIN SETTINGS-FILE SERVICE USERNAME PASSWORD
//   session: yes|no
//   error: <key>|none
//   password: empty|kept
//   busy: yes|no
#include "account/AccountClient.h"
#include "account/Credentials.h"
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"

#include <QCoreApplication>
#include <QUrl>

#include <QCoroTask>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s ORIGIN SETTINGS-FILE SERVICE USERNAME PASSWORD\n", argv[0]);
        return 2;
    }
    vexa::SettingsStore store(QString::fromUtf8(argv[2]));
    vexa::AccountClient client(QUrl(QString::fromUtf8(argv[1])));
    vexa::Credentials credentials(QString::fromUtf8(argv[3]));
    vexa::SubtitleModel::Services services;
    services.defaults = &store;
    services.translationModeDefaults = &store;
    services.accountClient = &client;
    services.credentials = &credentials;
    vexa::SubtitleModel model(services);
    // A settings write in the same run, so that the settings file exists and can be inspected.
    model.setTargets({QStringLiteral("fr")});
    model.setUsername(QString::fromUtf8(argv[4]));
    model.setPassword(QString::fromUtf8(argv[5]));
    QCoro::waitFor(model.login());

    std::printf("session: %s\n", model.session() ? "yes" : "no");
    std::printf("error: %s\n", qPrintable(model.errorKey().value_or(QStringLiteral("none"))));
    std::printf("password: %s\n", model.password().isEmpty() ? "empty" : "kept");
    std::printf("busy: %s\n", model.busy() ? "yes" : "no");
    return 0;
}
