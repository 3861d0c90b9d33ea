// The session model in a process of its own for the journal's kill rounds: a live session against
// the service at <origin> with <token>, its transcript journaled under <folder>. It prints, one line
// each, "live" once the session runs, "durable <bytes> <path>" each time the journal reached the
// disk (from the journal's own thread, the moment it did), and "final <sequence>" for every line
// that became final on screen; then it runs until it is killed.
#include "account/AccountClient.h"
#include "audio/AudioCapture.h"
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>
#include <mutex>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: %s ORIGIN TOKEN JOURNAL-FOLDER SETTINGS-FILE\n", argv[0]);
        return 2;
    }
    std::mutex output;
    const auto say = [&output](const QByteArray& line) {
        const std::lock_guard lock(output);
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };

    vexa::SettingsStore store(arguments[4]);
    vexa::AccountClient client{QUrl(arguments[1])};
    vexa::SubtitleModel::Services services{&store, &store};
    services.accountClient = &client;
    services.transcriptFolder = arguments[3];
    services.journalDurable = [&say](const QString& path, qint64 bytes) {
        say("durable " + QByteArray::number(bytes) + ' ' + path.toUtf8());
    };
    vexa::SubtitleModel model(services);
    model.setSource(vexa::AudioCapture::Source::microphone);
    model.setTargets({QStringLiteral("en"), QStringLiteral("es")});
    model.selectTranslationMode(vexa::TranslationMode::realtime);
    model.setSession(vexa::AccountSession{arguments[2], 4102444800, vexa::AccountUser{"demo", "demo", std::nullopt}});
    QObject::connect(&model, &vexa::SubtitleModel::activeChanged, [&] {
        if (model.active()) {
            say("live");
        }
    });
    QObject::connect(&model, &vexa::SubtitleModel::errorKeyChanged, [&] {
        say("error " + model.errorKey().value_or(QString()).toUtf8());
        QCoreApplication::exit(1);
    });
    QObject::connect(&model, &vexa::SubtitleModel::originalTimelineChanged, [&] {
        static qint64 announced = -1;
        const auto& entries = model.sourceTimeline().entries();
        for (const auto& entry : entries) {
            if (entry.final && entry.sequence > announced) {
                announced = entry.sequence;
                say("final " + QByteArray::number(entry.sequence));
            }
        }
    });
    QCoro::Task<> start = model.start();
    return application.exec();
}
