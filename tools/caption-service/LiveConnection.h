#pragma once

#include "SpeechRecognizer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class QWebSocket;

namespace vexa::service {

class CaptionTranslator;
class TokenRegistry;
class UserDirectory;

// One live caption session on one WebSocket whose handshake carried a valid token: waits for
// "start", answers "ready" with the requested mode, turns the audio frames into transcripts and
// translations, charges the audio to the user's quota, and after "stop" delivers what is left and
// "complete". Anything the client gets wrong ends the session with an "error" message; nothing the
// client sends can make it throw.
class LiveConnection : public QObject {
    Q_OBJECT

public:
    // Error codes of the "error" message. The application knows the first two; the others name
    // what the client did wrong, for whoever reads the traffic.
    static constexpr const char* quotaExceeded = "QUOTA_EXCEEDED";
    static constexpr const char* sessionExpired = "SESSION_EXPIRED";
    static constexpr const char* invalidMessage = "INVALID_MESSAGE";
    static constexpr const char* unknownType = "UNKNOWN_TYPE";
    static constexpr const char* messageTooLarge = "MESSAGE_TOO_LARGE";
    static constexpr const char* invalidStart = "INVALID_START";
    static constexpr const char* unexpectedMessage = "UNEXPECTED_MESSAGE";
    static constexpr const char* invalidAudio = "INVALID_AUDIO";
    static constexpr const char* recognizerUnavailable = "RECOGNIZER_UNAVAILABLE";

    // Start and stop are small JSON objects; a text message beyond this is refused.
    static constexpr qsizetype maximumTextMessageBytes = 64 * 1024;
    // Frames are 3,200 bytes (100 ms); one second is the most a client may send at once.
    static constexpr qsizetype maximumFrameBytes = 32'000;
    // Anything larger is cut off by the WebSocket layer itself (close code 1009) before it is
    // buffered in full.
    static constexpr qsizetype maximumIncomingMessageBytes = 1024 * 1024;
    static constexpr int maximumTargets = 4;

    struct Context {
        UserDirectory* users = nullptr;
        TokenRegistry* tokens = nullptr;
        CaptionTranslator* translator = nullptr;
        // A recogniser for a new session; may throw ServiceError.
        std::function<std::unique_ptr<SpeechRecognizer>()> makeRecognizer;
        // After "complete" the client closes; if it has not within this time, the service does.
        std::chrono::milliseconds closeGrace{0};
    };

    // Takes ownership of `socket`.
    LiveConnection(QWebSocket* socket, QString token, QString userId, Context context, QObject* parent = nullptr);
    ~LiveConnection() override;

Q_SIGNALS:
    // The connection is gone; the object deletes itself after this.
    void finished();
    // An audio frame was accepted; `totalSamples` counts every sample of the session so far.
    void audioReceived(qint64 totalSamples);

private:
    enum class State { awaitingStart, live, stopping, closing };
    enum class Mode { realtime, complete };

    void receiveText(const QString& message);
    void receiveBinary(const QByteArray& message);
    void start(const nlohmann::json& message);
    void stop();
    void audio(const QByteArray& frame);
    // Charges and recognises; false when the session ended on the way.
    bool checkAccount();
    void publish(const std::vector<TranscriptUpdate>& updates);
    void translate(const QString& text, const QString& target, std::int64_t sequence, std::int64_t revision,
                   bool final);
    void completeWhenDelivered();
    void send(const nlohmann::json& message);
    void fail(const char* code, const QString& reason, bool clientFault);
    void closeAfterGrace(int closeCode);

    QWebSocket* socket_;
    QString token_;
    QString userId_;
    Context context_;
    State state_ = State::awaitingStart;
    Mode mode_ = Mode::realtime;
    QStringList targets_;
    std::unique_ptr<SpeechRecognizer> recognizer_;
    // The last revision number given to each line.
    std::map<std::int64_t, std::int64_t> revisions_;
    int pendingTranslations_ = 0;
    qint64 totalSamples_ = 0;
};

} // namespace vexa::service
