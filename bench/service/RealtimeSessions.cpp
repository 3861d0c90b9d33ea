/*
 * Drives many WebSocket caption sessions from this thread's event loop. `open` connects every
 * session and waits until each is ready. `startAudio` sends each session's lead frames and
 * staggers its first paced frame. After that, a 2 ms timer calls `pace`, which sends each frame
 * whose time has come. `sendFrame` appends each frame's send time and phase to the session's
 * `unanswered` queue, and `receive` pops that queue front-first to turn transcripts into
 * latencies. `stop` sends "stop" on every session and waits until each one is completed or failed.
 */
#include "RealtimeSessions.h"

#include "EventLoop.h"

#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>

#include <nlohmann/json.hpp>

namespace vexa::bench {

namespace {

constexpr std::chrono::milliseconds framePeriod{100};
constexpr qsizetype frameBytes = 3200;

} // namespace

RealtimeSessions::RealtimeSessions(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), sessions_(std::size_t(options_.sessions)),
      pacer_(new QTimer(this)), frame_(frameBytes, '\0')
{
    // Checked often, so that a frame leaves within a couple of milliseconds of its time.
    pacer_->setTimerType(Qt::PreciseTimer);
    // A 2 ms check interval means a frame leaves at most about 2 ms after `nextFrame`, plus any
    // event-loop delay.
    pacer_->setInterval(2);
    connect(pacer_, &QTimer::timeout, this, &RealtimeSessions::pace);
}

RealtimeSessions::~RealtimeSessions()
{
    for (Session& session : sessions_) {
        if (session.socket) {
            // Disconnecting every signal first keeps the `disconnected` handler from running on a
            // session that is being torn down.
            session.socket->disconnect();
            session.socket->abort();
        }
    }
}

bool RealtimeSessions::open(std::chrono::milliseconds limit)
{
    for (int i = 0; i < options_.sessions; ++i) {
        Session& session = sessions_[std::size_t(i)];
        session.socket = std::make_unique<QWebSocket>();
        QWebSocket* socket = session.socket.get();
        // The lambdas capture the index, not a reference. `sessions_` was sized in the constructor
        // and never resizes, so the index stays valid.
        connect(socket, &QWebSocket::textMessageReceived, this, [this, i](const QString& text) { receive(i, text); });
        connect(socket, &QWebSocket::connected, this, [this, i, socket] {
            if (options_.startMessage.isEmpty()) {
                sessions_[std::size_t(i)].ready = true;
            } else {
                // With a start message, `ready` is set later, by `receive` when the "ready"
                // message arrives.
                socket->sendTextMessage(QString::fromUtf8(options_.startMessage));
            }
        });
        connect(socket, &QWebSocket::disconnected, this, [this, i] {
            Session& s = sessions_[std::size_t(i)];
            // Once set, `failed` stays set. A disconnect after "complete" does not count as a
            // failure.
            s.failed = s.failed || !s.completed;
        });
        QNetworkRequest request(options_.url);
        if (!options_.token.isEmpty()) {
            request.setRawHeader("Authorization", "Bearer " + options_.token);
        }
        socket->open(request);
    }
    // If the limit runs out, the sockets that are not ready stay open, and the result is false.
    return waitUntil(
        [this] { return std::all_of(sessions_.begin(), sessions_.end(), [](const Session& s) { return s.ready; }); },
        limit);
}

void RealtimeSessions::startAudio()
{
    const auto now = Clock::now();
    for (std::size_t i = 0; i < sessions_.size(); ++i) {
        Session& session = sessions_[i];
        // Lead frames are queued as `notMeasured`. Their transcripts are matched first in the
        // queue and dropped, so the measured frames line up after them.
        for (int lead = options_.leadFrames ? options_.leadFrames(int(i)) : 0; lead > 0; --lead) {
            sendFrame(session, notMeasured);
        }
        // This spreads the first paced frames over one period. For example, with 4 sessions the
        // offsets are 100·i/4 = 0, 25, 50 and 75 ms.
        session.nextFrame = now + framePeriod * qint64(i) / qint64(sessions_.size());
    }
    pacer_->start();
}

void RealtimeSessions::pace()
{
    const auto now = Clock::now();
    for (Session& session : sessions_) {
        if (!session.stopped && !session.failed && session.nextFrame <= now) {
            sendFrame(session, phase_);
            // Advancing from the scheduled time, not from `now`, means a late tick leaves
            // `nextFrame` behind. The frames that were missed then go out one per tick until the
            // schedule catches up.
            session.nextFrame += framePeriod;
        }
    }
}

void RealtimeSessions::sendFrame(Session& session, int phase)
{
    // The time is recorded before the send, so the latency includes the time spent queuing in the
    // socket.
    session.unanswered.emplace_back(Clock::now(), phase);
    if (phase != notMeasured) {
        ++framesSent_[phase];
    }
    session.socket->sendBinaryMessage(frame_);
}

std::vector<double> RealtimeSessions::latenciesMs(int phase) const
{
    const auto it = latenciesMs_.find(phase);
    return it == latenciesMs_.end() ? std::vector<double>() : it->second;
}

qint64 RealtimeSessions::framesSent(int phase) const
{
    const auto it = framesSent_.find(phase);
    return it == framesSent_.end() ? 0 : it->second;
}

void RealtimeSessions::receive(int index, const QString& text)
{
    const auto at = Clock::now();
    Session& session = sessions_[std::size_t(index)];
    // Parsing with exceptions off turns malformed text into a discarded value. That value is not
    // an object, so its type becomes "" and the message is ignored.
    const auto message = nlohmann::json::parse(text.toStdString(), nullptr, false);
    const std::string type = message.is_object() ? message.value("type", "") : "";
    if (type == "ready") {
        session.ready = true;
    } else if (type == "complete") {
        session.completed = true;
        session.stopToCompleteSeconds = std::chrono::duration<double>(at - session.stopSent).count();
    } else if (type == "error") {
        session.failed = true;
    } else if (type == "transcript" && options_.oneTranscriptPerFrame && !session.unanswered.empty()) {
        const auto [sent, phase] = session.unanswered.front();
        session.unanswered.pop_front();
        if (phase != notMeasured) {
            latenciesMs_[phase].push_back(std::chrono::duration<double, std::milli>(at - sent).count());
        }
    }
    // The handler runs only while a phase is set, including for messages about frames from earlier
    // phases.
    if (phase_ != notMeasured && handler_) {
        handler_(index, message, at);
    }
}

std::vector<double> RealtimeSessions::stop(std::chrono::milliseconds limit)
{
    for (Session& session : sessions_) {
        session.stopped = true;
        session.stopSent = Clock::now();
        session.socket->sendTextMessage(QStringLiteral(R"({"type":"stop"})"));
    }
    // `stopped` already keeps `pace` from sending any more frames. The timer is stopped only so it
    // no longer ticks.
    pacer_->stop();
    // The wait's result is not used. Sessions that neither complete nor fail within `limit` are
    // simply left out of the returned seconds.
    waitUntil(
        [this] {
            return std::all_of(sessions_.begin(), sessions_.end(),
                               [](const Session& s) { return s.completed || s.failed; });
        },
        limit);
    std::vector<double> seconds;
    for (const Session& session : sessions_) {
        if (session.completed) {
            seconds.push_back(session.stopToCompleteSeconds);
        }
    }
    return seconds;
}

int RealtimeSessions::failures() const
{
    return int(std::count_if(sessions_.begin(), sessions_.end(), [](const Session& s) { return s.failed; }));
}

} // namespace vexa::bench
