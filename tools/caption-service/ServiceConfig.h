#pragma once

#include "CaptionTranslator.h"
#include "PocketsphinxRecognizer.h"
#include "TokenRegistry.h"

#include <QHostAddress>
#include <QString>

#include <chrono>
#include <cstdint>

namespace vexa::service {

// Everything the service is started with; the command line fills it (ServiceOptions), tests set
// it directly.
struct ServiceConfig {
    enum class Recognizer { script, pocketsphinx };

    static constexpr quint16 defaultPort = 8787;
    static constexpr std::chrono::seconds defaultTokenLifetime{24 * 60 * 60};
    static constexpr std::int64_t defaultDemoMinutes = 60;
    static constexpr std::chrono::milliseconds defaultCloseGrace{5'000};

    // Loopback only unless the operator asks for more.
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    // 0 picks a free port (the service prints the one it got).
    quint16 port = defaultPort;

    // A users file; empty: one demo account made from demoUser and demoPassword.
    QString usersFile;
    QString demoUser;
    QString demoPassword;
    std::int64_t demoMinutes = defaultDemoMinutes;
    std::chrono::seconds tokenLifetime = defaultTokenLifetime;
    TokenRegistry::Clock clock = TokenRegistry::systemClock();

    Recognizer recognizer = Recognizer::script;
    // A caption script for the script recogniser; empty: the built-in demo script.
    QString scriptFile;
    QString modelDirectory = QLatin1String(PocketsphinxRecognizer::defaultModelDirectory);

    CaptionTranslator::Settings translation;
    // How long a live connection waits for the client to close after "complete".
    std::chrono::milliseconds closeGrace = defaultCloseGrace;
};

} // namespace vexa::service
