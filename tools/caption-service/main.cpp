#include "CaptionService.h"
#include "PasswordHash.h"
#include "ServiceError.h"
#include "ServiceOptions.h"
#include "ShutdownSignals.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

using namespace vexa::service;

namespace {

int hashPassword()
{
    QTextStream input(stdin);
    const QString password = input.readLine();
    if (password.isEmpty()) {
        std::fprintf(stderr, "vexa-caption-service: no password on standard input\n");
        return 2;
    }
    std::printf("%s\n", qPrintable(PasswordHash::create(password)));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vexa-caption-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VEXA_CAPTION_SERVICE_VERSION));

    ServiceOptions::Result options;
    try {
        options = ServiceOptions::parse(QCoreApplication::arguments());
    } catch (const ServiceError& error) {
        std::fprintf(stderr, "vexa-caption-service: %s\nTry --help.\n", error.what());
        return 2;
    }
    switch (options.action) {
    case ServiceOptions::Action::help:
        std::printf("%s", qPrintable(options.helpText));
        return 0;
    case ServiceOptions::Action::version:
        std::printf("vexa-caption-service %s\n", VEXA_CAPTION_SERVICE_VERSION);
        return 0;
    case ServiceOptions::Action::hashPassword:
        return hashPassword();
    case ServiceOptions::Action::serve:
        break;
    }

    try {
        CaptionService service(options.config);
        service.listen();
        // The first SIGTERM or SIGINT ends the live sessions in order (bounded by the shutdown
        // grace); a second one does not wait for them.
        ShutdownSignals signals;
        int signalsReceived = 0;
        QObject::connect(&signals, &ShutdownSignals::received, &service, [&] {
            if (++signalsReceived == 1) {
                service.shutDown();
            } else {
                QCoreApplication::exit(0);
            }
        });
        // Charged audio that could not be written by the end is lost: not a clean exit.
        QObject::connect(&service, &CaptionService::stopped, &app,
                         [&service] { QCoreApplication::exit(service.usageSaved() ? 0 : 1); });
        // The first line on standard output says where to connect; scripts and tests read it.
        std::printf("vexa-caption-service listening on http://%s:%u%s\n", qPrintable(service.address().toString()),
                    unsigned(service.port()), CaptionService::basePath);
        std::fflush(stdout);
        if (!service.address().isLoopback()) {
            std::fprintf(stderr, "vexa-caption-service: warning: reachable beyond this machine over plain HTTP; "
                                 "passwords and tokens travel unencrypted\n");
        }
        return app.exec();
    } catch (const ServiceError& error) {
        std::fprintf(stderr, "vexa-caption-service: %s\n", error.what());
        return 1;
    }
}
