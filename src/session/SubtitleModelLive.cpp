// The life of one live session: start (quota, connection, negotiation, capture), the sender and
// receiver tasks, failures, cleanup and the orderly stop. Everything here runs on the GUI thread;
// only the capture callbacks come from the capture thread, and they only push into the frame queue
// and post to the GUI thread.
//
// `generation_` identifies the running session: every task and callback carries the generation it
// was started with, and cleanup() replaces it, so that work of an ended session does nothing.
// `stopping_` makes the end of a session happen once: the first stop or failure wins.
#include "session/SubtitleModel.h"

#include "account/AccountClient.h"
#include "account/AccountError.h"
#include "audio/AudioCapture.h"
#include "audio/AudioPeakWindow.h"
#include "session/AudioFrameQueue.h"
#include "session/LiveProtocol.h"
#include "session/LiveSocket.h"
#include "session/SettingsStore.h"

#include <QTimer>

#include <nlohmann/json.hpp>

namespace vexa {
namespace {


// The error key of a failed start, by the first rule that matches.
QString startFailureKey(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TranslationMode::NegotiationError& negotiation) {
        return negotiation.kind() == TranslationMode::NegotiationError::Kind::unavailable ? errorKey::translationModeUnavailable
                                                                                          : errorKey::connectionFailed;
    } catch (const ClientFailure& failure) {
        return failure.kind() == ClientFailure::Kind::quota ? errorKey::quotaExceeded : errorKey::connectionFailed;
    } catch (const AccountError&) {
        return errorKey::accountUnavailable;
    } catch (const AudioCapture::Failure&) {
        return errorKey::deviceFailed;
    } catch (...) {
        return errorKey::connectionFailed;
    }
}

} // namespace

void SubtitleModel::setActive(bool value)
{
    active_ = value;
    Q_EMIT activeChanged();
}

void SubtitleModel::setBillingConfirmation(bool value)
{
    billingConfirmation_ = value;
    Q_EMIT billingConfirmationChanged();
}

void SubtitleModel::setPermissionSettings(const std::optional<QUrl>& value)
{
    permissionSettings_ = value;
    Q_EMIT permissionSettingsChanged();
}

void SubtitleModel::selectTranslationMode(TranslationMode mode)
{
    if (active_ || busy_ || mode == translationMode_) {
        return;
    }
    setTranslationMode(mode);
    services_.translationModeDefaults->setString(QStringLiteral("translationMode"), mode.rawValue());
}

void SubtitleModel::requestStart()
{
    if (active_ || busy_ || demo_ || !session_ || targets_.isEmpty() || targets_.size() > 4) {
        return;
    }
    setBillingConfirmation(true);
}

QCoro::Task<> SubtitleModel::start()
{
    if (!session_ || active_ || busy_ || demo_) {
        co_return;
    }
    const TranslationMode requested = translationMode_;
    setBusy(true);
    setStatusKey(statusKey::connecting);
    stopping_ = false;
    const QUuid generation = QUuid::createUuid();
    generation_ = generation;
    const QString token = session_->token;

    // What this start opened, so that it can release it if the session ends while it still runs.
    std::shared_ptr<LiveSocket> socket;
    std::shared_ptr<AudioCapture> capture;
    std::exception_ptr error;
    try {
        co_await openSession(generation, requested, token, socket, capture);
    } catch (...) {
        error = std::current_exception();
    }

    if (generation_ != generation) {
        // The session ended (a failure or a stop) while this start was still waiting; whatever the
        // start still holds goes too, and the visible state belongs to whoever ended it.
        if (socket) {
            socket->close();
        }
        if (capture) {
            co_await capture->stop();
        }
        co_return;
    }
    if (!error) {
        setActive(true);
        setBusy(false);
        setStatusKey(statusKey::live);
        co_return;
    }
    co_await cleanup();
    setBusy(false);
    setActive(false);
    setStatusKey(statusKey::ready);
    // No system settings page for audio permissions exists here to offer.
    setPermissionSettings(std::nullopt);
    setErrorKey(startFailureKey(error));
}

QCoro::Task<> SubtitleModel::openSession(QUuid generation, TranslationMode requested, QString token,
                                         std::shared_ptr<LiveSocket>& socket, std::shared_ptr<AudioCapture>& capture)
{
    // A stop or a failure can end the session at every wait below; from then on this start changes
    // nothing of the model, and start() releases what it already opened.
    const auto ended = [this, generation] { return generation_ != generation; };

    AccountStatus fetched = co_await services_.accountClient->status(token);
    if (ended()) {
        co_return;
    }
    setStatus(fetched);
    if (!(fetched.quota.usedSeconds < double(fetched.quota.limitMinutes) * 60.0)) {
        throw ClientFailure::quota();
    }
    // The token travels only where the account client would send it too.
    const std::optional<QUrl> endpoint = LiveProtocol::endpoint(services_.accountClient->baseUrl());
    if (!endpoint || !AccountClient::mayCarryCredentials(*endpoint)) {
        throw ClientFailure::protocolError();
    }
    socket = LiveSocket::create();
    socket_ = socket;
    co_await socket->open(LiveProtocol::handshakeRequest(*endpoint, token),
                          std::chrono::duration_cast<std::chrono::milliseconds>(LiveProtocol::handshakeTimeout));
    if (ended()) {
        co_return;
    }
    co_await socket->sendText(LiveProtocol::startMessage(targets_, requested));
    if (ended()) {
        co_return;
    }
    const QByteArray ready = co_await receiveReady(socket);
    if (ended()) {
        co_return;
    }
    const std::optional<nlohmann::json> object = LiveProtocol::parse(ready);
    if (!object) {
        throw ClientFailure::protocolError();
    }
    TranslationMode::validateReady(*object, requested);

    resetCaptionsForSession();
    framesSent_ = 0;
    std::shared_ptr<AudioFrameQueue> queue = AudioFrameQueue::create();
    audioContinuation_ = queue;
    const QPointer<SubtitleModel> self(this);
    auto senderCancelled = std::make_shared<bool>(false);
    sender_ = std::make_shared<LiveLoop>(
        LiveLoop{runSender(self, queue, socket, generation, senderCancelled), senderCancelled});
    auto receiverCancelled = std::make_shared<bool>(false);
    auto receiver = std::make_shared<LiveLoop>(
        LiveLoop{runReceiver(self, socket, generation, receiverCancelled), receiverCancelled});
    // The receiver has already read what the service queued behind "ready"; an error among it has
    // ended the session, and nothing more may start for it.
    if (ended()) {
        co_return;
    }
    receiver_ = std::move(receiver);

    const CaptureFactory makeCapture =
        services_.makeCapture ? services_.makeCapture : CaptureFactory(audioCaptureFactory());
    capture = std::shared_ptr<AudioCapture>(makeCapture(source_, microphoneUID_, outputUID_));
    capture_ = capture;
    audioMeter_->start();
    // Capture thread: the uptime is read there, before the hop to the GUI thread. The model
    // outlives the capture (it owns it), so posting to it is safe while frames arrive.
    SubtitleModel* model = this;
    capture->onPCM = [model, queue, generation](const QByteArray& frame) {
        const double at = systemUptime();
        const double level = AudioPeakWindow::level(frame);
        QMetaObject::invokeMethod(
            model, [model, level, at] { model->audioMeter_->record(level, at); }, Qt::QueuedConnection);
        if (queue->push(frame) == AudioFrameQueue::Push::full) {
            QMetaObject::invokeMethod(
                model, [model, generation] { model->failLater(errorKey::connectionFailed, generation); },
                Qt::QueuedConnection);
        }
    };
    capture->onFailure = [model, generation](const AudioCapture::Failure&) {
        QMetaObject::invokeMethod(
            model, [model, generation] { model->failLater(errorKey::deviceFailed, generation); }, Qt::QueuedConnection);
    };
    co_await capture->start();
}

QCoro::Task<QByteArray> SubtitleModel::receiveReady(std::shared_ptr<LiveSocket> socket)
{
    std::optional<LiveSocket::Message> message = co_await socket->receive(services_.readyTimeout);
    if (!message) {
        socket->close();
        throw ClientFailure::protocolError();
    }
    co_return std::move(message->payload);
}

QCoro::Task<> SubtitleModel::runSender(QPointer<SubtitleModel> model, std::shared_ptr<AudioFrameQueue> queue,
                                       std::shared_ptr<LiveSocket> socket, QUuid generation,
                                       std::shared_ptr<bool> cancelled)
{
    for (;;) {
        const std::optional<QByteArray> frame = co_await queue->next();
        if (!frame || *cancelled) {
            co_return;
        }
        bool failed = false;
        try {
            co_await socket->sendBinary(*frame);
        } catch (...) {
            failed = true;
        }
        if (failed) {
            if (model && !*cancelled) {
                co_await model->fail(errorKey::connectionFailed, generation);
            }
            co_return;
        }
        if (model && model->generation_ == generation) {
            ++model->framesSent_;
        }
    }
}

QCoro::Task<> SubtitleModel::runReceiver(QPointer<SubtitleModel> model, std::shared_ptr<LiveSocket> socket,
                                         QUuid generation, std::shared_ptr<bool> cancelled)
{
    for (;;) {
        if (!model || *cancelled || model->generation_ != generation) {
            co_return;
        }
        std::optional<nlohmann::json> object;
        bool failed = false;
        try {
            const std::optional<LiveSocket::Message> message = co_await socket->receive();
            if (!model || *cancelled || model->generation_ != generation) {
                co_return;
            }
            object = LiveProtocol::parse(message->payload);
        } catch (...) {
            // A failed receive, an oversized message or one that is not JSON.
            failed = true;
        }
        if (failed) {
            if (model && !*cancelled && !model->stopping_) {
                co_await model->fail(errorKey::connectionFailed, generation);
            }
            co_return;
        }
        if (!object) {
            continue;
        }
        const std::optional<QString> type = LiveProtocol::string(*object, "type");
        if (!type) {
            continue;
        }
        if (*type == QStringLiteral("complete")) {
            co_return;
        }
        if (*type == QStringLiteral("error")) {
            co_await model->fail(LiveProtocol::errorKey(*object), generation);
            co_return;
        }
        if (*type == QStringLiteral("transcript") || *type == QStringLiteral("translation") ||
            *type == QStringLiteral("translation_error")) {
            model->applyMessage(*object);
        }
    }
}

void SubtitleModel::failLater(const QString& key, QUuid generation)
{
    // Dropping the task handle leaves the coroutine running to its end.
    QCoro::Task<> task = fail(key, generation);
    Q_UNUSED(task);
}

QCoro::Task<> SubtitleModel::fail(QString key, QUuid generation)
{
    if (generation_ != generation || stopping_) {
        co_return;
    }
    stopping_ = true;
    co_await cleanup();
    setActive(false);
    setBusy(false);
    setStatusKey(statusKey::ready);
    setErrorKey(key);
}

void SubtitleModel::cancel(std::shared_ptr<LiveLoop>& loop)
{
    if (loop) {
        *loop->cancelled = true;
    }
}

QCoro::Task<> SubtitleModel::cleanup()
{
    // Every end of a session that the application lives through is a normal one for the journal:
    // the captions are still on screen and exportable.
    completeJournal();
    audioMeter_->stop();
    generation_ = QUuid::createUuid();
    if (audioContinuation_) {
        audioContinuation_->finish();
        audioContinuation_.reset();
    }
    if (capture_) {
        const std::shared_ptr<AudioCapture> capture = std::move(capture_);
        capture_.reset();
        co_await capture->stop();
    }
    if (socket_) {
        socket_->close();
        socket_.reset();
    }
    cancel(sender_);
    sender_.reset();
    cancel(receiver_);
    receiver_.reset();
}

QCoro::Task<> SubtitleModel::stop()
{
    // A second stop while one (or a failure) is already ending the session would send the stop
    // message twice and release everything twice.
    if ((!active_ && !busy_) || stopping_) {
        co_return;
    }
    setBusy(true);
    setStatusKey(statusKey::stopping);
    stopping_ = true;

    // The watchdog tears the connection down when the stop takes too long; the steps below then
    // finish at once because every wait on the connection fails.
    bool timedOut = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [this, &timedOut] {
        timedOut = true;
        if (socket_) {
            socket_->close();
        }
        cancel(sender_);
        cancel(receiver_);
    });
    watchdog.start(services_.stopTimeout);

    if (capture_) {
        // Still delivers the last, possibly short, frames into the queue.
        const std::shared_ptr<AudioCapture> capture = capture_;
        co_await capture->stop();
        capture_.reset();
    }
    if (audioContinuation_) {
        audioContinuation_->finish();
        audioContinuation_.reset();
    }
    if (const std::shared_ptr<LiveLoop> sender = sender_) {
        co_await sender->task;
    }
    if (const std::shared_ptr<LiveSocket> socket = socket_) {
        try {
            co_await socket->sendText(LiveProtocol::stopMessage);
        } catch (const LiveSocket::TransportError&) {
            // The receiver finds out on its own; the stop goes on.
        }
    }
    if (const std::shared_ptr<LiveLoop> receiver = receiver_) {
        co_await receiver->task;
    }
    watchdog.stop();
    co_await cleanup();
    setActive(false);
    setBusy(false);
    setStatusKey(statusKey::ready);
    if (timedOut) {
        setErrorKey(errorKey::stopFailed);
    }
    if (session_) {
        // The quota shown afterwards includes this session.
        std::optional<AccountStatus> refreshed;
        try {
            refreshed = co_await services_.accountClient->status(session_->token);
        } catch (...) {
        }
        setStatus(refreshed);
    }
}

} // namespace vexa
