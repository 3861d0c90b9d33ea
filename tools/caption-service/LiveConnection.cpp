/*
 * Runs one live caption session over a LiveChannel as a state machine. The session waits for
 * "start" (awaitingStart), waits for the recogniser to load (starting), streams audio (live),
 * delivers the last lines and their translations (stopping), and finally sends nothing more
 * (closing). Text messages move it through these states, while binary frames carry 16-bit
 * little-endian audio that is charged to the user and passed to a RecognizerWorker. Recognised
 * updates go out as transcripts and are sent to CaptionTranslator for each target, and
 * pendingTranslations_ counts outstanding work so that "complete" follows the last of it. One
 * single-shot idle timer ends a session whose client goes quiet.
 */
#include "LiveConnection.h"

#include "CaptionTranslator.h"
#include "LiveChannel.h"
#include "RecognizerWorker.h"
#include "TokenRegistry.h"
#include "UserDirectory.h"

#include <QTimer>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace vexa::service {

using nlohmann::json;

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace

LiveConnection::LiveConnection(LiveChannel& channel, QString token, QString userId, Context context,
                               QObject* parent)
    : QObject(parent), channel_(channel), token_(std::move(token)), userId_(std::move(userId)),
      context_(std::move(context)), idleTimer_(new QTimer(this))
{
    idleTimer_->setSingleShot(true);
    // One timer covers both the wait for "start" (startTimeout) and, once restarted, silence while
    // streaming (idleTimeout); the message is chosen by the state at the moment it fires.
    connect(idleTimer_, &QTimer::timeout, this, [this] {
        fail(idleTimeout,
             state_ == State::awaitingStart ? QStringLiteral("no \"start\" in time")
                                            : QStringLiteral("nothing received for too long"),
             true);
    });
    idleTimer_->start(context_.startTimeout);
}

LiveConnection::~LiveConnection() = default;

// Only marks the session closing and announces finished(); it sends nothing, and every later
// callback sees closing and returns.
void LiveConnection::channelClosed()
{
    state_ = State::closing;
    idleTimer_->stop();
    Q_EMIT finished();
}

void LiveConnection::shutDown()
{
    // A session that is already closing has sent its last message, so shutdown adds no second
    // error.
    if (state_ == State::closing) {
        return;
    }
    end(shuttingDown, QStringLiteral("the service is shutting down"), LiveChannel::goingAway);
}

void LiveConnection::receiveText(const QByteArray& bytes)
{
    if (state_ == State::closing) {
        return;
    }
    // Only the live state restarts the timer here: while awaiting start, text messages cannot push
    // back the start deadline.
    if (state_ == State::live) {
        idleTimer_->start(context_.idleTimeout);
    }
    if (bytes.size() > maximumTextMessageBytes) {
        fail(messageTooLarge, QStringLiteral("text messages are limited to %1 bytes").arg(maximumTextMessageBytes),
             true);
        return;
    }
    // Exceptions are off, so malformed JSON yields a discarded value instead of throwing.
    const json message = json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("type") || !message["type"].is_string()) {
        fail(invalidMessage, QStringLiteral("expected a JSON object with a string \"type\""), true);
        return;
    }
    const std::string type = message["type"].get<std::string>();
    if (type == "start") {
        if (state_ != State::awaitingStart) {
            fail(unexpectedMessage, QStringLiteral("\"start\" may only be sent once, first"), true);
            return;
        }
        start(message);
    } else if (type == "stop") {
        // A first "stop" during model loading is remembered and replayed after "ready"; a second
        // one falls through to the state check and ends the session.
        if (state_ == State::starting && !stopBeforeReady_) {
            stopBeforeReady_ = true;
            return;
        }
        if (state_ != State::live) {
            fail(unexpectedMessage, QStringLiteral("\"stop\" ends a started session"), true);
            return;
        }
        stop();
    } else {
        fail(unknownType, QStringLiteral("unknown message type \"%1\"").arg(QString::fromStdString(type)), true);
    }
}

void LiveConnection::receiveBinary(const QByteArray& frame)
{
    if (state_ == State::closing) {
        return;
    }
    // At most maximumFramesBeforeReady frames are buffered while the model loads; once that buffer
    // is full, or after an early "stop", further frames fall through and end the session.
    if (state_ == State::starting && !stopBeforeReady_ &&
        framesBeforeReady_.size() < std::size_t(maximumFramesBeforeReady)) {
        idleTimer_->start(context_.idleTimeout);
        framesBeforeReady_.push_back(frame);
        return;
    }
    if (state_ != State::live) {
        fail(unexpectedMessage, QStringLiteral("audio flows between \"start\" and \"stop\""), true);
        return;
    }
    idleTimer_->start(context_.idleTimeout);
    audio(frame);
}

void LiveConnection::start(const json& message)
{
    const auto targets = message.find("targets");
    if (targets == message.end() || !targets->is_array() || targets->empty() || targets->size() > maximumTargets) {
        fail(invalidStart, QStringLiteral("\"targets\" must hold one to %1 language codes").arg(maximumTargets), true);
        return;
    }
    QStringList codes;
    for (const json& target : *targets) {
        // The length limit counts UTF-8 bytes of the code, not characters.
        if (!target.is_string() || target.get<std::string>().empty() || target.get<std::string>().size() > 35) {
            fail(invalidStart, QStringLiteral("every target must be a language code"), true);
            return;
        }
        const QString code = QString::fromStdString(target.get<std::string>());
        if (codes.contains(code)) {
            fail(invalidStart, QStringLiteral("target \"%1\" is listed twice").arg(code), true);
            return;
        }
        codes.append(code);
    }
    // A client that does not name a mode gets the one every client understands.
    Mode mode = Mode::realtime;
    if (const auto requested = message.find("translationMode"); requested != message.end()) {
        // A value that is not a string matches neither "complete" nor "realtime" and is refused.
        if (*requested == "complete") {
            mode = Mode::complete;
        } else if (*requested != "realtime") {
            fail(invalidStart, QStringLiteral("\"translationMode\" must be \"realtime\" or \"complete\""), true);
            return;
        }
    }
    targets_ = codes;
    mode_ = mode;
    state_ = State::starting;
    // From here on the idle deadline applies, so a client that stays silent during a slow model
    // load still times out.
    idleTimer_->start(context_.idleTimeout);
    // Loading a model takes a while: "ready" follows once it is done, and meanwhile every other
    // session goes on being served.
    recognizer_ = new RecognizerWorker(
        context_.recognizerThreads, context_.makeRecognizer,
        {[this] { recognizerStarted(); },
         [this](const QString& reason) {
             std::fprintf(stderr, "vexa-caption-service: no recogniser for a session: %s\n", qPrintable(reason));
             // The failure may arrive after the session has already ended; fail() is skipped then
             // so that no second error is sent.
             if (state_ != State::closing) {
                 fail(recognizerUnavailable, QStringLiteral("the recogniser is not available"), false);
             }
         },
         [this](const std::vector<TranscriptUpdate>& updates, bool last) { recognized(updates, last); }},
        this);
}

void LiveConnection::recognizerStarted()
{
    // A recogniser that finishes loading after the session has ended or failed is ignored.
    if (state_ != State::starting) {
        return;
    }
    state_ = State::live;
    send({{"type", "ready"}, {"translationMode", mode_ == Mode::complete ? "complete" : "realtime"}});
    // A session that may not run is still confirmed first, so that the client can tell the
    // user why it ends.
    if (!checkAccount()) {
        return;
    }
    // Any replayed frame can end the session (a bad frame or a used-up quota), so the state is
    // checked again before each one.
    for (const QByteArray& frame : std::exchange(framesBeforeReady_, {})) {
        if (state_ != State::live) {
            return;
        }
        audio(frame);
    }
    // The early "stop" is replayed only if every buffered frame left the session live.
    if (std::exchange(stopBeforeReady_, false) && state_ == State::live) {
        stop();
    }
}

void LiveConnection::recognized(const std::vector<TranscriptUpdate>& updates, bool last)
{
    if (state_ == State::closing) {
        return;
    }
    publish(updates);
    if (last) {
        // The final batch releases the hold that stop() added; translations started by publish()
        // just above keep the count positive until they answer.
        --pendingTranslations_;
        completeWhenDelivered();
    }
}

bool LiveConnection::checkAccount()
{
    // Checked before every frame is charged, so a logout, an expired token or a deleted account
    // ends streaming at the next frame.
    if (!context_.tokens->lookup(token_)) {
        fail(sessionExpired, QStringLiteral("the session token has expired or was logged out"), false);
        return false;
    }
    const ServiceUser* user = context_.users->find(userId_);
    if (!user) {
        fail(sessionExpired, QStringLiteral("the account is gone"), false);
        return false;
    }
    if (user->quotaExhausted()) {
        fail(quotaExceeded, QStringLiteral("the minute quota is used up"), false);
        return false;
    }
    return true;
}

void LiveConnection::audio(const QByteArray& frame)
{
    if (frame.isEmpty() || frame.size() % 2 != 0 || frame.size() > maximumFrameBytes) {
        fail(invalidAudio, QStringLiteral("audio frames are 16-bit samples, at most %1 bytes").arg(maximumFrameBytes),
             true);
        return;
    }
    if (!checkAccount()) {
        return;
    }
    std::vector<std::int16_t> samples(std::size_t(frame.size() / 2));
    // For example, a 3200-byte frame becomes 1600 samples, charged as 1600 /
    // SpeechRecognizer::sampleRate seconds.
    qFromLittleEndian<std::int16_t>(frame.constData(), qsizetype(samples.size()), samples.data());
    // The quota counts the audio actually received, short frames included.
    context_.users->addUsage(userId_, double(samples.size()) / SpeechRecognizer::sampleRate);
    totalSamples_ += qint64(samples.size());
    Q_EMIT audioReceived(totalSamples_);
    recognizer_->accept(std::move(samples));
    // The frame that uses up the quota is still passed to the recogniser before the session ends.
    if (state_ == State::live && context_.users->find(userId_)->quotaExhausted()) {
        fail(quotaExceeded, QStringLiteral("the minute quota is used up"), false);
    }
}

void LiveConnection::stop()
{
    state_ = State::stopping;
    // After "stop" only the recogniser and the translator can move the session on, so no idle
    // deadline applies.
    idleTimer_->stop();
    // Held until the recogniser's last lines are out: the spoken language and refused targets
    // answer at once, and the first of them must not complete the session before the recogniser
    // has finished or the other targets have theirs.
    ++pendingTranslations_;
    recognizer_->finish();
}

void LiveConnection::publish(const std::vector<TranscriptUpdate>& updates)
{
    for (const TranscriptUpdate& update : updates) {
        // Revisions are counted per sequence from 1: the first update of a line is revision 1, the
        // next one 2, and each translation carries the revision it was made from.
        const std::int64_t revision = ++revisions_[update.sequence];
        send({{"type", "transcript"},
              {"sequence", update.sequence},
              {"revision", revision},
              {"text", utf8(update.text)},
              {"final", update.final}});
        // In complete mode only final lines are translated; interim ones reach the client as
        // transcripts only.
        if (mode_ == Mode::complete && !update.final) {
            continue;
        }
        for (const QString& target : targets_) {
            translate(update.text, target, update.sequence, revision, update.final);
        }
    }
}

void LiveConnection::translate(const QString& text, const QString& target, std::int64_t sequence, std::int64_t revision,
                               bool final)
{
    ++pendingTranslations_;
    context_.translator->translate(
        text, target, this, sequence, [this, target, sequence, revision, final](CaptionTranslator::Result result) {
            // The count is lowered for every answer, before the closing check, so each increment
            // in translate() is matched exactly once.
            --pendingTranslations_;
            if (state_ == State::closing) {
                return;
            }
            switch (result.kind) {
            case CaptionTranslator::Result::Kind::translated:
                send({{"type", "translation"},
                      {"target", utf8(target)},
                      {"text", utf8(result.text)},
                      {"sequence", sequence},
                      {"revision", revision},
                      {"final", final}});
                break;
            case CaptionTranslator::Result::Kind::failed:
                send({{"type", "translation_error"},
                      {"target", utf8(target)},
                      {"sequence", sequence},
                      {"revision", revision}});
                break;
            case CaptionTranslator::Result::Kind::superseded:
                // A newer revision of the line is on its way; this one is not worth the wait.
                break;
            }
            // Any answer, a superseded one included, may be the last thing a stopping session is
            // waiting for.
            completeWhenDelivered();
        });
}

void LiveConnection::completeWhenDelivered()
{
    // Example with targets "en" and "es" while stopping: the hold makes 1; "en" adds 1 and answers
    // at once, leaving 1; "es" queues, making 2; the last batch brings it to 1; the "es" answer
    // brings it to 0 and sends "complete".
    if (state_ != State::stopping || pendingTranslations_ > 0) {
        return;
    }
    send({{"type", "complete"}});
    // The state becomes closing before the grace period, so nothing else is sent while the client
    // reads "complete"; the channel closes with 1000 after closeGrace.
    state_ = State::closing;
    closeAfterGrace();
}

void LiveConnection::send(const json& message)
{
    channel_.sendText(QByteArray::fromStdString(message.dump()));
}

void LiveConnection::end(const char* code, const QString& reason, std::uint16_t closeCode)
{
    send({{"type", "error"}, {"code", code}, {"message", utf8(reason)}});
    // Setting closing first makes later recogniser, translator and timer callbacks send nothing.
    state_ = State::closing;
    idleTimer_->stop();
    channel_.close(closeCode);
}

void LiveConnection::fail(const char* code, const QString& reason, bool clientFault)
{
    // Client faults close with 1008 (policy violation); service or account reasons close with
    // 1000.
    end(code, reason, clientFault ? LiveChannel::policyViolation : LiveChannel::normalClosure);
}

void LiveConnection::closeAfterGrace()
{
    QTimer::singleShot(context_.closeGrace, this, [this] { channel_.close(LiveChannel::normalClosure); });
}

} // namespace vexa::service
