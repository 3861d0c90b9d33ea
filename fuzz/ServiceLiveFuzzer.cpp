// The reference service's live connections on whatever a client sends after the opening handshake:
// the client's frames (masked, as clients send them) are read by the service's frame reader and the
// messages handed to a live session of the demo account, which answers into a recording channel.
// Whatever arrives, the session answers with well-formed messages in a sensible order and sends
// nothing after it closed.
//
// Input: the client's byte stream after the handshake, read in one piece.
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
    context.closeGrace = context.startTimeout = context.idleTimeout = std::chrono::hours(1);
    auto connection = std::make_unique<LiveConnection>(channel, shared.token, shared.userId, context);

    WebSocketFrameReader reader(LiveConnection::maximumIncomingMessageBytes);
    const QByteArray stream(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const WebSocketFrameReader::Event& event : reader.feed(stream)) {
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
    connection->shutDown();
    connection->channelClosed();
    connection.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
