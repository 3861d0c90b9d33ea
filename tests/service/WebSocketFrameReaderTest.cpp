/*
 * Tests WebSocketFrameReader, which takes raw client bytes in chunks of any size and turns them
 * into events: text, binary, ping and close messages, or a Violation carrying a close code, after
 * which it reads nothing more. clientFrame builds the frames; by the case names, a third argument
 * of false leaves a frame unmasked and a fourth argument of false marks it as not final. The limit
 * caps the size of a whole message, fragments included.
 */
#include "ServiceHarness.h"
#include "WebSocketFrameReader.h"

#include <gtest/gtest.h>

namespace vexa::service {
namespace {

using Reader = WebSocketFrameReader;
using test::clientFrame;

// Cap on a message's total payload in bytes.
constexpr qsizetype limit = 1000;

TEST(WebSocketFrameReader, ReassemblesMessagesFedByteByByte)
{
    // A fragmented text message with a ping between its fragments, then a binary message and a
    // close, each byte fed on its own.
    const QByteArray stream = clientFrame(0x1, "héllo ", true, false) + clientFrame(0x9, "p") +
                              clientFrame(0x0, "wörld") + clientFrame(0x2, QByteArray(300, '\x01')) +
                              clientFrame(0x8, QByteArray("\x03\xe9", 2));
    Reader reader(limit);
    std::vector<Reader::Event> events;
    for (const char byte : stream) {
        // Feeding one byte at a time splits every header and payload across calls, so the reader
        // must hold partial frames between feeds.
        for (auto& event : reader.feed(QByteArray(1, byte))) {
            events.push_back(std::move(event));
        }
    }
    ASSERT_EQ(events.size(), 4u);
    // The ping is reported as soon as it is read, ahead of the text message whose fragments
    // surround it.
    EXPECT_EQ(std::get<Reader::Ping>(events[0]).payload, "p");
    EXPECT_EQ(std::get<Reader::Text>(events[1]).utf8, "héllo wörld");
    // A 300-byte payload needs the 16-bit extended length field, so that path is covered as well.
    EXPECT_EQ(std::get<Reader::Binary>(events[2]).bytes, QByteArray(300, '\x01'));
    EXPECT_EQ(std::get<Reader::Close>(events[3]).code, 1001);
    // After a close, further frames produce no events.
    EXPECT_TRUE(reader.feed(clientFrame(0x1, "after close")).empty());
}

// A byte-order mark is a character like any other: text that starts with one is valid UTF-8.
TEST(WebSocketFrameReader, TextStartingWithAByteOrderMarkIsValid)
{
    for (const QByteArray& text : {QByteArray("\xEF\xBB\xBF{\"type\":\"stop\"}"), QByteArray("\xEF\xBB\xBF"),
                                   QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx")}) {
        Reader reader(limit);
        const auto events = reader.feed(clientFrame(0x1, text));
        ASSERT_EQ(events.size(), 1u) << text.toHex().toStdString();
        EXPECT_EQ(std::get<Reader::Text>(events[0]).utf8, text);
    }
    Reader reader(limit);
    // The mark is not skipped past validation: the byte after it is still checked.
    const auto events = reader.feed(clientFrame(0x1, "\xEF\xBB\xBF\xff"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<Reader::Violation>(events[0]).code, Reader::invalidPayload) << "the rest is still checked";
}

TEST(WebSocketFrameReader, ProtocolViolationsEndTheStreamWithTheirCode)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        std::uint16_t code;
    };
    // Setting 0x40 in the first header byte turns on the RSV1 bit.
    QByteArray reservedBit = clientFrame(0x1, "x");
    reservedBit[0] = char(reservedBit[0] | 0x40);
    // A 64-bit length with its top bit set.
    QByteArray hugeLength("\x82\xff\x80\x00\x00\x00\x00\x00\x00\x00", 10);
    // In the split-text case the first fragment ends inside a character, and the second completes
    // it but leaves another one unfinished at the end; in the last case each fragment is under the
    // limit, yet together they come to 1200 bytes.
    const Case cases[] = {
        {"unmasked text", clientFrame(0x1, R"({"type":"start"})", false), Reader::protocolError},
        {"unmasked binary after a masked one", clientFrame(0x2, "ab") + clientFrame(0x2, "cd", false),
         Reader::protocolError},
        {"reserved bit", reservedBit, Reader::protocolError},
        {"reserved opcode", clientFrame(0x3, "x"), Reader::protocolError},
        {"fragmented ping", clientFrame(0x9, "x", true, false), Reader::protocolError},
        {"long ping", clientFrame(0x9, QByteArray(126, 'x')), Reader::protocolError},
        {"continuation with nothing to continue", clientFrame(0x0, "x"), Reader::protocolError},
        {"new message inside a fragmented one", clientFrame(0x1, "a", true, false) + clientFrame(0x1, "b"),
         Reader::protocolError},
        {"close with one byte", clientFrame(0x8, "x"), Reader::protocolError},
        {"close with a reserved code", clientFrame(0x8, QByteArray("\x03\xed", 2)), Reader::protocolError},
        {"length with the top bit set", hugeLength, Reader::protocolError},
        {"text that is not UTF-8", clientFrame(0x1, "\xff\xfe"), Reader::invalidPayload},
        {"text split inside a character is fine, broken at the end is not",
         clientFrame(0x1, "\xc3", true, false) + clientFrame(0x0, "\xa9\xc3"), Reader::invalidPayload},
        {"message over the limit", clientFrame(0x2, QByteArray(limit + 1, 'x')), Reader::messageTooBig},
        {"fragments over the limit", clientFrame(0x2, QByteArray(600, 'x'), true, false) +
                                         clientFrame(0x0, QByteArray(600, 'x')),
         Reader::messageTooBig},
    };
    for (const Case& c : cases) {
        Reader reader(limit);
        const auto events = reader.feed(c.bytes);
        ASSERT_FALSE(events.empty()) << c.name;
        const auto* violation = std::get_if<Reader::Violation>(&events.back());
        ASSERT_NE(violation, nullptr) << c.name;
        EXPECT_EQ(violation->code, c.code) << c.name;
        // A reader that has reported a violation stays closed.
        EXPECT_TRUE(reader.feed(clientFrame(0x1, "more")).empty()) << c.name << ": nothing read after it";
    }

    // An oversized message is refused from its header, before its payload has arrived.
    Reader reader(limit);
    // A 100,000-byte payload needs the 64-bit length, so the masked header is 2 + 8 + 4 = 14
    // bytes; the first 20 bytes hold that header and 6 payload bytes, and the length alone must
    // trigger the refusal.
    const auto events = reader.feed(clientFrame(0x2, QByteArray(100'000, 'x')).left(20));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<Reader::Violation>(events[0]).code, Reader::messageTooBig);
}

} // namespace
} // namespace vexa::service
