#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QTimer;
class QWebSocket;

namespace vexa::bench {

// Many live caption clients in this thread, each sending one 100 ms frame (3,200 bytes) every
// 100 ms as the application does, their frames spread evenly over the interval so that the load is
// steady. What each receives can be watched; where every frame is answered by exactly one
// "transcript", the time from a frame to its transcript is recorded.
class RealtimeSessions : public QObject {
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;
    using MessageHandler = std::function<void(int session, const nlohmann::json& message, Clock::time_point at)>;

    struct Options {
        QUrl url;
        // Sent as the bearer token; empty: no Authorization header.
        QByteArray token;
        // Sent once connected; a session is ready at its "ready". Empty: ready once connected.
        QByteArray startMessage;
        int sessions = 1;
        // The n-th "transcript" of a session answers its n-th frame: frame→transcript latency is
        // recorded.
        bool oneTranscriptPerFrame = false;
        // Frames a session sends at once before its paced ones: where it joins the caption script.
        std::function<int(int session)> leadFrames;
    };

    explicit RealtimeSessions(Options options, QObject* parent = nullptr);
    ~RealtimeSessions() override;

    // Opens every session; false unless all are ready within `limit`.
    bool open(std::chrono::milliseconds limit);
    void startAudio();
    // While measuring, latencies are recorded, frames counted and the message handler called.
    void setMeasuring(bool measuring) { measuring_ = measuring; }
    void onMessage(MessageHandler handler) { handler_ = std::move(handler); }
    // Sends "stop" on every session and waits up to `limit` for each "complete"; the seconds from
    // "stop" to "complete" of those that completed.
    std::vector<double> stop(std::chrono::milliseconds limit);

    const std::vector<double>& latenciesMs() const { return latenciesMs_; }
    qint64 framesMeasured() const { return framesMeasured_; }
    // Sessions that got an "error" or lost their connection before "complete".
    int failures() const;

private:
    struct Session {
        std::unique_ptr<QWebSocket> socket;
        bool ready = false;
        bool stopped = false;
        bool completed = false;
        bool failed = false;
        Clock::time_point nextFrame;
        Clock::time_point stopSent;
        double stopToCompleteSeconds = 0;
        // Frames not answered yet: when each was sent and whether it counts.
        std::deque<std::pair<Clock::time_point, bool>> unanswered;
    };

    void receive(int index, const QString& text);
    void sendFrame(Session& session, bool counted);
    void pace();

    Options options_;
    std::vector<Session> sessions_;
    QTimer* pacer_;
    QByteArray frame_;
    bool measuring_ = false;
    MessageHandler handler_;
    std::vector<double> latenciesMs_;
    qint64 framesMeasured_ = 0;
};

} // namespace vexa::bench
