/*
 * Tests LiveProtocol, the client's wire rules for the live captioning WebSocket, and
 * TranslationMode's check of the server's ready message. The cases cover the endpoint URL built
 * from an account base, the handshake request, the exact start and stop messages, and parse's size
 * limit and object-only rule. They also cover reading non-negative integers, mapping error codes
 * to message keys, and which ready messages confirm a requested translation mode. The table-driven
 * tests name the failing input in each expectation.
 */
#include "session/LiveProtocol.h"
#include "session/ClientFailure.h"

#include <gtest/gtest.h>

#include <optional>

namespace vexa {
namespace {

using nlohmann::json;

TEST(LiveProtocol, EndpointIsLiveUnderTheAccountBaseWithTheWebSocketScheme)
{
    // https becomes wss and http becomes ws; host, port and path are kept, and "live" is appended.
    EXPECT_EQ(LiveProtocol::endpoint(QUrl("https://api.example.test/vexa/api/subtitle/")),
              QUrl("wss://api.example.test/vexa/api/subtitle/live"));
    EXPECT_EQ(LiveProtocol::endpoint(QUrl("http://127.0.0.1:8787/vexa/api/subtitle/")),
              QUrl("ws://127.0.0.1:8787/vexa/api/subtitle/live"));
    // A base that lost its trailing slash still gets "live" as a path component of its own.
    EXPECT_EQ(LiveProtocol::endpoint(QUrl("https://h.test/vexa/api/subtitle")),
              QUrl("wss://h.test/vexa/api/subtitle/live"));
    // A relative base and an empty URL give no endpoint.
    EXPECT_FALSE(LiveProtocol::endpoint(QUrl("vexa/api/subtitle/")).has_value());
    EXPECT_FALSE(LiveProtocol::endpoint(QUrl()).has_value());
}

TEST(LiveProtocol, HandshakeCarriesTheBearerTokenVerbatim)
{
    // Spaces, plus signs, slashes and equals signs in the token go out as they are, with no
    // encoding.
    const QNetworkRequest request =
        LiveProtocol::handshakeRequest(QUrl("ws://127.0.0.1:1/vexa/api/subtitle/live"), "tok en+/=");
    EXPECT_EQ(request.rawHeader("Authorization"), QByteArray("Bearer tok en+/="));
    EXPECT_EQ(request.transferTimeout(), 60000);
    EXPECT_EQ(request.url(), QUrl("ws://127.0.0.1:1/vexa/api/subtitle/live"));
}

TEST(LiveProtocol, StartMessageHasExactlyTheThreeMembers)
{
    // The targets keep their order in the JSON array.
    const QByteArray text = LiveProtocol::startMessage({"en", "ja"}, TranslationMode::realtime);
    EXPECT_FALSE(text.contains(' ')) << "compact: " << text.toStdString();
    EXPECT_EQ(json::parse(text.toStdString()),
              (json{{"type", "start"}, {"targets", {"en", "ja"}}, {"translationMode", "realtime"}}));
    EXPECT_EQ(json::parse(LiveProtocol::startMessage({"zh"}, TranslationMode::complete).toStdString()),
              (json{{"type", "start"}, {"targets", {"zh"}}, {"translationMode", "complete"}}));
}

TEST(LiveProtocol, StopMessageIsTheLiteralFifteenCharacters)
{
    EXPECT_EQ(QByteArray(LiveProtocol::stopMessage), QByteArray(R"({"type":"stop"})"));
    // Checking the length as well rules out any whitespace or extra member.
    EXPECT_EQ(QByteArray(LiveProtocol::stopMessage).size(), 15);
}

// Pads a transcript object with spaces inside the JSON to exactly `size` bytes.
QByteArray transcriptOfSize(qsizetype size)
{
    // The head is 31 bytes, so a size of 1,000,000 adds 999,968 spaces before the closing brace;
    // whitespace inside an object keeps it valid JSON.
    QByteArray head = R"({"type":"transcript","text":"x")";
    QByteArray message = head + QByteArray(size - head.size() - 1, ' ') + "}";
    EXPECT_EQ(message.size(), size);
    return message;
}

TEST(LiveProtocol, ParseAcceptsExactlyTheLimitAndRefusesOneByteMore)
{
    const std::optional<json> atLimit = LiveProtocol::parse(transcriptOfSize(1'000'000));
    ASSERT_TRUE(atLimit.has_value());
    EXPECT_EQ((*atLimit)["type"], "transcript");
    try {
        // One byte over the limit raises a ClientFailure of kind protocolError instead of being
        // parsed.
        LiveProtocol::parse(transcriptOfSize(1'000'001));
        FAIL() << "an oversized message was parsed";
    } catch (const ClientFailure& failure) {
        EXPECT_EQ(failure.kind(), ClientFailure::Kind::protocolError);
    }
}

TEST(LiveProtocol, ParseGivesObjectsOnlyAndRaisesOnWhatIsNotJson)
{
    // Valid JSON that is not an object gives nullopt.
    EXPECT_FALSE(LiveProtocol::parse("[1,2]").has_value());
    EXPECT_FALSE(LiveProtocol::parse("\"ready\"").has_value());
    EXPECT_FALSE(LiveProtocol::parse("null").has_value());
    // parse does not look at the members: an object with a numeric type is still returned.
    EXPECT_EQ(LiveProtocol::parse(R"({"type":5})"), json({{"type", 5}}));
    // Text that does not parse, including an empty message, text trailing after the object and a
    // string with a byte that is not UTF-8, raises json::parse_error to the caller.
    EXPECT_THROW(LiveProtocol::parse("{\"type\":"), json::parse_error);
    EXPECT_THROW(LiveProtocol::parse(""), json::parse_error);
    EXPECT_THROW(LiveProtocol::parse("{\"type\":\"ready\"} trailing"), json::parse_error);
    EXPECT_THROW(LiveProtocol::parse("{\"text\":\"\xff\"}"), json::parse_error);
}

TEST(LiveProtocol, IntegerMembersFollowTheNonNegativeIntegralRule)
{
    struct Case {
        const char* member;
        std::optional<std::int64_t> expected;
    };
    // Any JSON number equal to a whole value from 0 to INT64_MAX is accepted, even when written as
    // 3.0, 3e0 or -0; one past INT64_MAX, 9.3e18, fractions, negatives and non-numbers give
    // nullopt.
    const Case cases[] = {
        {"3", 3},
        {"0", 0},
        {"3.0", 3},
        {"3e0", 3},
        {"-0", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"9.3e18", std::nullopt},
        {"3.5", std::nullopt},
        {"-1", std::nullopt},
        {"-1.0", std::nullopt},
        {"\"3\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[3]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const Case& c : cases) {
        const json value = json::parse(std::string(c.member));
        EXPECT_EQ(LiveProtocol::nonnegativeInteger(value), c.expected) << c.member;
    }
}

TEST(LiveProtocol, ErrorCodesMapToTheirKeys)
{
    // Only the exact upper-case codes QUOTA_EXCEEDED and SESSION_EXPIRED get keys of their own; a
    // lower-case or unknown code, a code that is not a string, or no code at all maps to
    // connection_failed.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"type":"error","code":"QUOTA_EXCEEDED"})", "quota_exceeded"},
        {R"({"type":"error","code":"SESSION_EXPIRED"})", "session_expired"},
        {R"({"type":"error","code":"quota_exceeded"})", "connection_failed"},
        {R"({"type":"error","code":"SOMETHING_ELSE"})", "connection_failed"},
        {R"({"type":"error","code":42})", "connection_failed"},
        {R"({"type":"error","code":null})", "connection_failed"},
        {R"({"type":"error"})", "connection_failed"},
    };
    for (const auto& [message, key] : cases) {
        EXPECT_EQ(LiveProtocol::errorKey(json::parse(std::string(message))), QString(key)) << message;
    }
}

TEST(TranslationModeNegotiation, ReadyMustConfirmTheRequestedMode)
{
    using Kind = TranslationMode::NegotiationError::Kind;
    struct Case {
        const char* ready;
        TranslationMode requested;
        std::optional<Kind> error;
    };
    // A ready without translationMode confirms realtime only, and complete must be named exactly,
    // in lower case; any other value, including null or a number, is unavailable. Extra members
    // are ignored, and a message whose type is not exactly "ready" is invalidReady.
    const Case cases[] = {
        {R"({"type":"ready"})", TranslationMode::realtime, std::nullopt},
        {R"({"type":"ready"})", TranslationMode::complete, Kind::unavailable},
        {R"({"type":"ready","translationMode":"complete"})", TranslationMode::complete, std::nullopt},
        {R"({"type":"ready","translationMode":"complete"})", TranslationMode::realtime, Kind::unavailable},
        {R"({"type":"ready","translationMode":"realtime"})", TranslationMode::realtime, std::nullopt},
        {R"({"type":"ready","translationMode":"Complete"})", TranslationMode::complete, Kind::unavailable},
        {R"({"type":"ready","translationMode":null})", TranslationMode::realtime, Kind::unavailable},
        {R"({"type":"ready","translationMode":null})", TranslationMode::complete, Kind::unavailable},
        {R"({"type":"ready","translationMode":1})", TranslationMode::realtime, Kind::unavailable},
        {R"({"type":"ready","translationMode":1})", TranslationMode::complete, Kind::unavailable},
        {R"({"type":"ready","extra":[1,2]})", TranslationMode::realtime, std::nullopt},
        {R"({"type":"transcript","text":"hi","sequence":0})", TranslationMode::realtime, Kind::invalidReady},
        {R"({"type":"READY"})", TranslationMode::realtime, Kind::invalidReady},
        {R"({"type":5})", TranslationMode::realtime, Kind::invalidReady},
        {R"({"translationMode":"realtime"})", TranslationMode::realtime, Kind::invalidReady},
    };
    for (const Case& c : cases) {
        std::optional<Kind> error;
        // validateReady throws NegotiationError when it refuses; the caught kind, or nullopt when
        // nothing is thrown, is compared with the case.
        try {
            TranslationMode::validateReady(json::parse(std::string(c.ready)), c.requested);
        } catch (const TranslationMode::NegotiationError& e) {
            error = e.kind();
        }
        EXPECT_EQ(error, c.error) << c.ready << " requested " << c.requested.rawValue().toStdString();
    }
}

} // namespace
} // namespace vexa
