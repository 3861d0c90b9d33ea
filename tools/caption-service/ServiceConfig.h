#pragma once

#include "CaptionTranslator.h"
#include "LoginThrottle.h"
#include "PocketsphinxRecognizer.h"
#include "TokenRegistry.h"
#include "WebSocketChannel.h"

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
    // The application waits 20 s for "ready" after sending "start"; a client that has not sent
    // "start" by then has given up.
    static constexpr std::chrono::milliseconds defaultStartTimeout{20'000};
    // A live client sends ten frames a second; a minute of nothing is a client that is gone.
    static constexpr std::chrono::milliseconds defaultIdleTimeout{60'000};
    static constexpr std::chrono::milliseconds defaultShutdownGrace{5'000};
    static constexpr int defaultLoginWorkers = 2;
    static constexpr int defaultLoginQueue = 32;
    // Live sessions at once. A pocketsphinx session holds its own model (about 90 MB), so with it
    // the limit is lower.
    static constexpr int defaultMaximumSessions = 500;
    static constexpr int defaultMaximumPocketsphinxSessions = 16;
    // Enough for the benchmark's 200 sessions from one machine, and far below the descriptors a
    // process may hold, so that one peer cannot take them all.
    static constexpr int defaultConnectionsPerPeer = 256;
    // Charged audio is written at least this often, so a crash loses at most this much of it.
    static constexpr std::chrono::milliseconds defaultUsageWriteInterval{1'000};

    // Loopback only unless the operator asks for more.
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    // 0 picks a free port (the service prints the one it got).
    quint16 port = defaultPort;

    // A users file; empty: one demo account made from demoUser and demoPassword.
    QString usersFile;
    QString demoUser;
    QString demoPassword;
    std::int64_t demoMinutes = defaultDemoMinutes;
    // The SQLite file with tokens and charged audio; empty: nothing is kept across restarts.
    QString stateFile;
    std::chrono::seconds tokenLifetime = defaultTokenLifetime;
    TokenRegistry::Clock clock = TokenRegistry::systemClock();

    Recognizer recognizer = Recognizer::script;
    // A caption script for the script recogniser; empty: the built-in demo script.
    QString scriptFile;
    QString modelDirectory = QLatin1String(PocketsphinxRecognizer::defaultModelDirectory);

    CaptionTranslator::Settings translation;
    // How long a live connection waits for the client to close after "complete".
    std::chrono::milliseconds closeGrace = defaultCloseGrace;
    // How long the WebSocket closing handshake may take, whoever began it.
    std::chrono::milliseconds closeWait = WebSocketChannel::defaultCloseWait;
    std::chrono::milliseconds startTimeout = defaultStartTimeout;
    std::chrono::milliseconds idleTimeout = defaultIdleTimeout;
    // On SIGTERM or SIGINT, how long live sessions get to close before the service exits anyway.
    std::chrono::milliseconds shutdownGrace = defaultShutdownGrace;
    std::chrono::milliseconds usageWriteInterval = defaultUsageWriteInterval;

    // Passwords are checked on this many threads; logins beyond `loginQueue` waiting or running
    // are turned away (503) rather than queued without end.
    int loginWorkers = defaultLoginWorkers;
    int loginQueue = defaultLoginQueue;
    // Connections (requests being read and live sessions) one client address may hold at once;
    // beyond it a new one is answered 503.
    int connectionsPerPeer = defaultConnectionsPerPeer;
    // Beyond it a live handshake is answered 503 "TOO_MANY_SESSIONS".
    int maximumSessions = defaultMaximumSessions;
    // Recognisers are made and run on this many threads, shared by all sessions; 0: one per core.
    int recognizerThreads = 0;
    LoginThrottle::Limits loginLimits;
};

} // namespace vexa::service
