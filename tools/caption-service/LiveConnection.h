#pragma once

#include "SpeechRecognizer.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QThreadPool;
class QTimer;

namespace vexa::service {

class CaptionTranslator;
class LiveChannel;
class RecognizerWorker;
class TokenRegistry;
class UserDirectory;

// One live caption session on a channel whose handshake carried a valid token: waits for "start",
// answers "ready" with the requested mode, turns the audio frames into transcripts and
// translations, charges the audio to the user's quota, and after "stop" delivers what is left and
// "complete". Anything the client gets wrong ends the session with an "error" message; nothing the
// client sends can make it throw. It reads whole messages and writes to a LiveChannel, so it runs
// the same behind a WebSocket and behind anything that feeds it messages directly.
class LiveConnection : public QObject {
    Q_OBJECT

public:
    // Error codes of the "error" message. The application knows the first two; the others name
    // what the client did wrong, or why the service ends the session, for whoever reads the traffic.
    static constexpr const char* quotaExceeded = "QUOTA_EXCEEDED";
    static constexpr const char* sessionExpired = "SESSION_EXPIRED";
    static constexpr const char* invalidMessage = "INVALID_MESSAGE";
    static constexpr const char* unknownType = "UNKNOWN_TYPE";
    static constexpr const char* messageTooLarge = "MESSAGE_TOO_LARGE";
    static constexpr const char* invalidStart = "INVALID_START";
    static constexpr const char* unexpectedMessage = "UNEXPECTED_MESSAGE";
    static constexpr const char* invalidAudio = "INVALID_AUDIO";
    static constexpr const char* recognizerUnavailable = "RECOGNIZER_UNAVAILABLE";
    static constexpr const char* idleTimeout = "IDLE_TIMEOUT";
    static constexpr const char* shuttingDown = "SERVICE_SHUTTING_DOWN";

    // Start and stop are small JSON objects; a text message beyond this is refused.
    static constexpr qsizetype maximumTextMessageBytes = 64 * 1024;
    // Frames are 3,200 bytes (100 ms); one second is the most a client may send at once.
    static constexpr qsizetype maximumFrameBytes = 32'000;
    // Anything larger is refused by the WebSocket layer from the frame header (close code 1009),
    // before it is buffered.
    static constexpr qsizetype maximumIncomingMessageBytes = 1024 * 1024;
    static constexpr int maximumTargets = 4;
    // Audio a client sends before "ready" (while its recogniser loads) is held, up to this many
    // frames.
    static constexpr int maximumFramesBeforeReady = 100;

    struct Context {
        UserDirectory* users = nullptr;
        TokenRegistry* tokens = nullptr;
        CaptionTranslator* translator = nullptr;
        // A recogniser for a new session; may throw ServiceError. Called on `recognizerThreads`,
        // where the recogniser then runs; without them, in place.
        std::function<std::unique_ptr<SpeechRecognizer>()> makeRecognizer;
        QThreadPool* recognizerThreads = nullptr;
        // After "complete" the client closes; if it has not within this time, the service does.
        std::chrono::milliseconds closeGrace{0};
        // A connection that has not sent "start" by then is closed.
        std::chrono::milliseconds startTimeout{0};
        // A started session that has sent nothing for this long is closed.
        std::chrono::milliseconds idleTimeout{0};
    };

    // `channel` must outlive the connection.
    LiveConnection(LiveChannel& channel, QString token, QString userId, Context context, QObject* parent = nullptr);
    ~LiveConnection() override;

    // One whole message from the client.
    void receiveText(const QByteArray& utf8);
    void receiveBinary(const QByteArray& frame);
    // The client's connection is gone.
    void channelClosed();
    // The service is stopping: an "error" the client can show, then close 1001.
    void shutDown();

Q_SIGNALS:
    // The connection is gone (channelClosed()).
    void finished();
    // An audio frame was accepted; `totalSamples` counts every sample of the session so far.
    void audioReceived(qint64 totalSamples);

private:
    // `starting`: "start" was accepted and the recogniser is being made; "ready" follows.
    enum class State { awaitingStart, starting, live, stopping, closing };
    enum class Mode { realtime, complete };

    void start(const nlohmann::json& message);
    void recognizerStarted();
    void recognized(const std::vector<TranscriptUpdate>& updates, bool last);
    void stop();
    void audio(const QByteArray& frame);
    // Whether the token and the quota still allow the session; ends it otherwise.
    bool checkAccount();
    void publish(const std::vector<TranscriptUpdate>& updates);
    void translate(const QString& text, const QString& target, std::int64_t sequence, std::int64_t revision,
                   bool final);
    void completeWhenDelivered();
    void send(const nlohmann::json& message);
    void end(const char* code, const QString& reason, std::uint16_t closeCode);
    void fail(const char* code, const QString& reason, bool clientFault);
    void closeAfterGrace();

    LiveChannel& channel_;
    QString token_;
    QString userId_;
    Context context_;
    State state_ = State::awaitingStart;
    Mode mode_ = Mode::realtime;
    QStringList targets_;
    RecognizerWorker* recognizer_ = nullptr;
    // What came between "start" and "ready", handled once the recogniser is there.
    std::vector<QByteArray> framesBeforeReady_;
    bool stopBeforeReady_ = false;
    // The last revision number given to each line.
    std::map<std::int64_t, std::int64_t> revisions_;
    // Translations not answered yet; while "stop" publishes the last lines it holds one more, so
    // that answers given at once cannot complete the session halfway through.
    int pendingTranslations_ = 0;
    qint64 totalSamples_ = 0;
    // The start time-out, then the idle time-out.
    QTimer* idleTimer_;
};

} // namespace vexa::service
