// Runs the application's real window — the same composition, look and start-up as vexa-subtitle —
// against services the test chooses, so that tests which drive the window from outside the process
// (assistive technology, display servers) never meet the user's service or keyring item.
//
//   vexa-test-application --account-api ORIGIN --keyring-service NAME --settings FILE [ARGUMENTS…]
//
// ARGUMENTS are the application's own command line (for example --check-microphone).
#include "app/VexaSubtitleApp.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    vexa::VexaSubtitleApp::configureApplication(app);

    QStringList rest = QApplication::arguments();
    QStringList arguments{rest.takeFirst()};
    vexa::VexaSubtitleApp::Endpoints endpoints;
    QString settingsPath;
    while (!rest.isEmpty()) {
        const QString option = rest.takeFirst();
        const bool ours = option == u"--account-api" || option == u"--keyring-service" || option == u"--settings";
        if (!ours) {
            arguments.append(option);
            continue;
        }
        if (rest.isEmpty()) {
            std::fprintf(stderr, "vexa-test-application: %s needs a value\n", qPrintable(option));
            return 2;
        }
        const QString value = rest.takeFirst();
        if (option == u"--account-api") {
            endpoints.accountApiBase = QUrl(value);
        } else if (option == u"--keyring-service") {
            endpoints.keyringService = value;
        } else {
            settingsPath = value;
        }
    }
    if (!endpoints.accountApiBase || !endpoints.keyringService || settingsPath.isEmpty()) {
        std::fputs("usage: vexa-test-application --account-api ORIGIN --keyring-service NAME --settings FILE "
                   "[ARGUMENTS…]\n",
                   stderr);
        return 2;
    }
    vexa::VexaSubtitleApp application(arguments, settingsPath, endpoints);
    application.show();
    return QApplication::exec();
}
