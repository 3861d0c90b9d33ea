// The reference service's live connections on whatever a client sends after the opening handshake:
// the client's frames (masked, as clients send them) are read by the service's frame reader and the
// messages handed to a live session of the demo account, which answers into a recording channel.
// Whatever arrives, the session answers with well-formed messages in a sensible order and sends
// nothing after it closed.
//
// Input: the client's byte stream after the handshake, read in one piece. Or, when the input starts
// with the line "script", a session told line by line, so that short inputs carry seconds of audio
// and reach the captions, translations and "complete" of the built-in script (its first line starts
// at 0.5 s): "audio N" sends N frames of 100 ms of sound (at most 100 per line), every other line is
// one text message as it is.
#include "FuzzSupport.h"

#include "CaptionScript.h"
#include "CaptionTranslator.h"
#include "LiveChannel.h"
#include "LiveConnection.h"
#include "ScriptRecognizer.h"
#include "TokenRegistry.h"
#include "UserDirectory.h"
#include "WebSocketFrameReader.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <chrono>
#include <variant>

namespace {

using namespace vexa::service;
using nlohmann::json;

// Every answer, checked as it is sent.
class RecordingChannel : public LiveChannel {
public:
    void sendText(const QByteArray& utf8) override
    {
        VEXA_FUZZ_CHECK(!closed);
        const json message = json::parse(utf8.cbegin(), utf8.cend(), nullptr, false);
        VEXA_FUZZ_CHECK(message.is_object() && message.contains("type") && message["type"].is_string());
        const std::string type = message["type"].get<std::string>();
        VEXA_FUZZ_CHECK(type == "ready" || type == "transcript" || type == "translation" ||
                        type == "translation_error" || type == "error" || type == "complete");
        // "ready" comes once and first; "complete" and "error" come last.
        VEXA_FUZZ_CHECK((type == "ready") == types.empty() || type == "error");
        VEXA_FUZZ_CHECK(types.empty() || (types.back() != "complete" && types.back() != "error"));
        types.push_back(type);
    }
    void close(std::uint16_t code) override
    {
        VEXA_FUZZ_CHECK(code == normalClosure || code == goingAway || code == policyViolation);
        closed = true;
    }

    std::vector<std::string> types;
    bool closed = false;
};

struct Service {
    UserDirectory users = UserDirectory::demo(QStringLiteral("demo"), QStringLiteral("vexa-demo"), 60);
    TokenRegistry tokens{std::chrono::hours(24), [] { return std::int64_t(1'767'225'600); }};
    // No Apertium: English comes back unchanged, every other target fails at once.
    CaptionTranslator translator{
        CaptionTranslator::Settings{QStringLiteral("en"), QString(), CaptionTranslator::defaultTimeout, 0}};
    QString userId = users.users().front().id;
    QString token = tokens.issue(userId).token;
};

Service& service()
{
    static Service* instance = [] {
        vexa::fuzz::ensureApplication();
        return new Service();
    }();
    return *instance;
}

// The messages of a scripted input, each as the frame reader would deliver it.
std::vector<WebSocketFrameReader::Event> scripted(const std::vector<QByteArray>& lines)
{
    static const QByteArray frame = [] {
        QByteArray samples(3200, '\0');
        for (qsizetype i = 0; i < samples.size(); i += 2) {
            const auto value = static_cast<qint16>(8000 * ((i / 40) % 2 == 0 ? 1 : -1));
            samples[i] = char(value & 0xff);
            samples[i + 1] = char((value >> 8) & 0xff);
        }
        return samples;
    }();
    std::vector<WebSocketFrameReader::Event> events;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].startsWith("audio ")) {
            const int frames = std::clamp(lines[i].mid(6).toInt(), 0, 100);
            for (int f = 0; f < frames; ++f) {
                events.emplace_back(WebSocketFrameReader::Binary{frame});
            }
        } else {
            events.emplace_back(WebSocketFrameReader::Text{lines[i]});
        }
    }
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Service& shared = service();
    // Every input starts with the whole quota.
    shared.users.restoreUsage({{shared.userId, 0.0}});
    RecordingChannel channel;
    LiveConnection::Context context;
    context.users = &shared.users;
    context.tokens = &shared.tokens;
    context.translator = &shared.translator;
    context.makeRecognizer = [] { return std::make_unique<ScriptRecognizer>(CaptionScript::builtIn()); };
    // Long enough never to pass while one input runs.
    context.startTimeout = context.idleTimeout = std::chrono::hours(1);
    // The close after "complete" comes with the next round of events. A timer of its own that outlived
    // the input would leave allocations behind, and every such input makes the fuzzer scan the whole
    // heap for leaks: a tenth of a second each.
    context.closeGrace = std::chrono::milliseconds(0);
    auto connection = std::make_unique<LiveConnection>(channel, shared.token, shared.userId, context);

    const QByteArray stream(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<WebSocketFrameReader::Event> events;
    if (stream.startsWith("script\n")) {
        events = scripted(vexa::fuzz::lines(data, size));
    } else {
        WebSocketFrameReader reader(LiveConnection::maximumIncomingMessageBytes);
        events = reader.feed(stream);
    }
    for (const WebSocketFrameReader::Event& event : events) {
        if (const auto* text = std::get_if<WebSocketFrameReader::Text>(&event)) {
            connection->receiveText(text->utf8);
        } else if (const auto* binary = std::get_if<WebSocketFrameReader::Binary>(&event)) {
            connection->receiveBinary(binary->bytes);
        } else if (std::holds_alternative<WebSocketFrameReader::Close>(event) ||
                   std::holds_alternative<WebSocketFrameReader::Violation>(event)) {
            break;
        }
        QCoreApplication::sendPostedEvents();
    }
    QCoreApplication::processEvents();
    connection->shutDown();
    connection->channelClosed();
    connection.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
