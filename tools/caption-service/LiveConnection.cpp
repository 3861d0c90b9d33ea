#include "LiveConnection.h"

#include "CaptionTranslator.h"
#include "ServiceError.h"
#include "TokenRegistry.h"
#include "UserDirectory.h"

#include <QSet>
#include <QTimer>
#include <QWebSocket>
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

LiveConnection::LiveConnection(QWebSocket* socket, QString token, QString userId, Context context, QObject* parent)
    : QObject(parent), socket_(socket), token_(std::move(token)), userId_(std::move(userId)),
      context_(std::move(context))
{
    socket_->setParent(this);
    socket_->setMaxAllowedIncomingMessageSize(maximumIncomingMessageBytes);
    socket_->setMaxAllowedIncomingFrameSize(maximumIncomingMessageBytes);
    connect(socket_, &QWebSocket::textMessageReceived, this, &LiveConnection::receiveText);
    connect(socket_, &QWebSocket::binaryMessageReceived, this, &LiveConnection::receiveBinary);
    connect(socket_, &QWebSocket::disconnected, this, [this] {
        state_ = State::closing;
        Q_EMIT finished();
        deleteLater();
    });
}

LiveConnection::~LiveConnection() = default;

void LiveConnection::receiveText(const QString& text)
{
    if (state_ == State::closing) {
        return;
    }
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > maximumTextMessageBytes) {
        fail(messageTooLarge, QStringLiteral("text messages are limited to %1 bytes").arg(maximumTextMessageBytes),
             true);
        return;
    }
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
    if (state_ != State::live) {
        fail(unexpectedMessage, QStringLiteral("audio flows between \"start\" and \"stop\""), true);
        return;
    }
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
        if (*requested == "complete") {
            mode = Mode::complete;
        } else if (*requested != "realtime") {
            fail(invalidStart, QStringLiteral("\"translationMode\" must be \"realtime\" or \"complete\""), true);
            return;
        }
    }
    try {
        recognizer_ = context_.makeRecognizer();
    } catch (const ServiceError& error) {
        std::fprintf(stderr, "vexa-caption-service: no recogniser for a session: %s\n", error.what());
        fail(recognizerUnavailable, QStringLiteral("the recogniser is not available"), false);
        return;
    }
    targets_ = codes;
    mode_ = mode;
    state_ = State::live;
    send({{"type", "ready"}, {"translationMode", mode == Mode::complete ? "complete" : "realtime"}});
    // A session that may not run is still confirmed first, so that the client can tell the
    // user why it ends.
    checkAccount();
}

bool LiveConnection::checkAccount()
{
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
    qFromLittleEndian<std::int16_t>(frame.constData(), qsizetype(samples.size()), samples.data());
    // The quota counts the audio actually received, short frames included.
    context_.users->addUsage(userId_, double(samples.size()) / SpeechRecognizer::sampleRate);
    totalSamples_ += qint64(samples.size());
    Q_EMIT audioReceived(totalSamples_);
    publish(recognizer_->accept(samples));
    if (state_ == State::live && context_.users->find(userId_)->quotaExhausted()) {
        fail(quotaExceeded, QStringLiteral("the minute quota is used up"), false);
    }
}

void LiveConnection::stop()
{
    state_ = State::stopping;
    publish(recognizer_->finish());
    completeWhenDelivered();
}

void LiveConnection::publish(const std::vector<TranscriptUpdate>& updates)
{
    for (const TranscriptUpdate& update : updates) {
        const std::int64_t revision = ++revisions_[update.sequence];
        send({{"type", "transcript"},
              {"sequence", update.sequence},
              {"revision", revision},
              {"text", utf8(update.text)},
              {"final", update.final}});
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
    context_.translator->translate(text, target, this,
                                   [this, target, sequence, revision, final](std::optional<QString> translation) {
                                       --pendingTranslations_;
                                       if (state_ == State::closing) {
                                           return;
                                       }
                                       if (translation) {
                                           send({{"type", "translation"},
                                                 {"target", utf8(target)},
                                                 {"text", utf8(*translation)},
                                                 {"sequence", sequence},
                                                 {"revision", revision},
                                                 {"final", final}});
                                       } else {
                                           send({{"type", "translation_error"},
                                                 {"target", utf8(target)},
                                                 {"sequence", sequence},
                                                 {"revision", revision}});
                                       }
                                       completeWhenDelivered();
                                   });
}

void LiveConnection::completeWhenDelivered()
{
    if (state_ != State::stopping || pendingTranslations_ > 0) {
        return;
    }
    send({{"type", "complete"}});
    state_ = State::closing;
    closeAfterGrace(QWebSocketProtocol::CloseCodeNormal);
}

void LiveConnection::send(const json& message)
{
    socket_->sendTextMessage(QString::fromStdString(message.dump()));
}

void LiveConnection::fail(const char* code, const QString& reason, bool clientFault)
{
    send({{"type", "error"}, {"code", code}, {"message", utf8(reason)}});
    state_ = State::closing;
    socket_->close(clientFault ? QWebSocketProtocol::CloseCodePolicyViolated : QWebSocketProtocol::CloseCodeNormal);
}

void LiveConnection::closeAfterGrace(int closeCode)
{
    QTimer::singleShot(context_.closeGrace, this,
                       [this, closeCode] { socket_->close(QWebSocketProtocol::CloseCode(closeCode)); });
}

} // namespace vexa::service
