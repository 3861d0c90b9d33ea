#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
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
    // Frames sent from now on belong to `phase` (0 or more; none: not measured): their latencies
    // and counts are kept apart by phase, so that phases of different conditions can alternate
    // within one run. The message handler is called during any phase.
    void setPhase(int phase) { phase_ = phase; }
    void endPhase() { phase_ = notMeasured; }
    void onMessage(MessageHandler handler) { handler_ = std::move(handler); }
    // Sends "stop" on every session and waits up to `limit` for each "complete"; the seconds from
    // "stop" to "complete" of those that completed.
    std::vector<double> stop(std::chrono::milliseconds limit);

    // Frame→transcript latencies of the frames of `phase` answered so far.
    std::vector<double> latenciesMs(int phase) const;
    qint64 framesSent(int phase) const;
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
        // Frames not answered yet: when each was sent, and its phase.
        std::deque<std::pair<Clock::time_point, int>> unanswered;
    };

    void receive(int index, const QString& text);
    static constexpr int notMeasured = -1;

    void sendFrame(Session& session, int phase);
    void pace();

    Options options_;
    std::vector<Session> sessions_;
    QTimer* pacer_;
    QByteArray frame_;
    int phase_ = notMeasured;
    MessageHandler handler_;
    std::map<int, std::vector<double>> latenciesMs_;
    std::map<int, qint64> framesSent_;
};

} // namespace vexa::bench
