/*
 * Checks that WebSocketFrameReader turns a server byte stream into text, binary, ping and close
 * events, and reports protocol violations and over-limit messages. A table of streams is built
 * with `frame`, which writes unmasked server frames, and each stream is read twice: once whole and
 * once one byte at a time. Both reads must give the same events, so the reader has to keep partial
 * headers and payloads between calls. Further tests check that an oversized length in the header
 * ends the reader before any payload arrives, and that `clientFrame` writes masked client frames.
 */
#include "session/WebSocketFrameReader.h"

#include <gtest/gtest.h>

#include <vector>

namespace vexa {

// Used by gtest to print events in failure messages; it indexes `names` by the kind's integer
// value, so the array must follow the order of Kind's enumerators.
void PrintTo(const WebSocketFrameReader::Event& event, std::ostream* out)
{
    static const char* const names[] = {"text", "binary", "ping", "close", "violation", "tooLarge"};
    *out << names[int(event.kind)] << "(" << event.payload.size() << " bytes)";
}

namespace {

using Event = WebSocketFrameReader::Event;
using Kind = Event::Kind;

// Shared by `readAll` and the byte-by-byte reader, so both reads refuse a message at the same
// size.
constexpr qsizetype limit = 1000;

// A server frame: unmasked, with the shortest length encoding unless `lengthBytes` asks for more.
QByteArray frame(quint8 firstByte, const QByteArray& payload, int lengthBytes = 0)
{
    QByteArray bytes(1, char(firstByte));
    const auto size = quint64(payload.size());
    if (lengthBytes == 0) {
        // Picks the shortest encoding: for example, 300 bytes is not under 126 but is at most
        // 0xFFFF, so it takes the 2-byte form.
        lengthBytes = size < 126 ? 1 : size <= 0xFFFF ? 2 : 8;
    }
    if (lengthBytes == 1) {
        bytes.append(char(size));
    } else {
        bytes.append(char(lengthBytes == 2 ? 126 : 127));
        // Writes the length big-endian. With 2 bytes the shifts are 8 then 0, so 300 becomes 0x01
        // 0x2C; with 8 bytes they run from 56 down to 0.
        for (int shift = 8 * (lengthBytes - 1); shift >= 0; shift -= 8) {
            bytes.append(char((size >> shift) & 0xFF));
        }
    }
    return bytes + payload;
}

// A fresh reader for each call, fed the whole stream in one read.
std::vector<Event> readAll(const QByteArray& stream)
{
    WebSocketFrameReader reader(limit);
    return reader.read(stream);
}

struct StreamCase {
    const char* name;
    QByteArray stream;
    std::vector<Event> events;
};

TEST(WebSocketFrameReader, TurnsFramesIntoMessagesAndControlEvents)
{
    // Exactly `limit` bytes, so `big + "b"` below is one byte over.
    const QByteArray big(limit, 'b');
    const StreamCase cases[] = {
        {"text", frame(0x81, "hi"), {{Kind::text, "hi"}}},
        {"binary", frame(0x82, QByteArray("\x00\x01", 2)), {{Kind::binary, QByteArray("\x00\x01", 2)}}},
        {"empty message", frame(0x81, ""), {{Kind::text, ""}}},
        {"16-bit length", frame(0x82, QByteArray(300, 'x')), {{Kind::binary, QByteArray(300, 'x')}}},
        {"64-bit length for a short payload", frame(0x81, "abc", 8), {{Kind::text, "abc"}}},
        {"exactly the limit", frame(0x82, big), {{Kind::binary, big}}},
        {"fragments joined, control frame between",
         frame(0x01, "he") + frame(0x89, "p") + frame(0x00, "ll") + frame(0x80, "o"),
         {{Kind::ping, "p"}, {Kind::text, "hello"}}},
        {"pong ignored", frame(0x8A, "x") + frame(0x82, "y"), {{Kind::binary, "y"}}},
        {"close ends the reading", frame(0x88, "\x03\xE8") + frame(0x81, "late"), {{Kind::close, ""}}},
        {"empty close", frame(0x88, ""), {{Kind::close, ""}}},
        {"masked",
         QByteArray("\x81\x82\x01\x02\x03\x04"
                    "ab",
                    8),
         {{Kind::violation, ""}}},
        {"reserved bit", frame(0xC1, "x"), {{Kind::violation, ""}}},
        {"reserved data opcode", frame(0x83, "x"), {{Kind::violation, ""}}},
        {"reserved control opcode", frame(0x8B, "x"), {{Kind::violation, ""}}},
        {"fragmented control frame", frame(0x09, "x"), {{Kind::violation, ""}}},
        {"control frame over 125 bytes", frame(0x89, QByteArray(126, 'p')), {{Kind::violation, ""}}},
        {"continuation of nothing", frame(0x80, "x"), {{Kind::violation, ""}}},
        {"new message inside a fragmented one", frame(0x01, "a") + frame(0x81, "b"), {{Kind::violation, ""}}},
        {"one over the limit", frame(0x82, big + "b"), {{Kind::tooLarge, ""}}},
        {"over the limit across fragments", frame(0x02, big) + frame(0x80, "b"), {{Kind::tooLarge, ""}}},
        {"message before a violation is kept",
         frame(0x81, "ok") + frame(0xF1, ""),
         {{Kind::text, "ok"}, {Kind::violation, ""}}},
    };
    // SCOPED_TRACE names the failing case, since every case runs through the same two EXPECT_EQs.
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAll(c.stream), c.events);
        // The stream in single bytes gives the same events.
        WebSocketFrameReader reader(limit);
        std::vector<Event> events;
        // Feeding one byte per call splits every header, extended length and payload across calls,
        // so the reader must carry its partial state from one call to the next.
        for (char byte : c.stream) {
            for (Event& event : reader.read(QByteArrayView(&byte, 1))) {
                events.push_back(std::move(event));
            }
        }
        EXPECT_EQ(events, c.events);
    }
}

// Nothing of an over-long message is held: its header alone decides, and a 64-bit length with the
// top bit set is no size at all.
TEST(WebSocketFrameReader, RefusesAnOverlongMessageOnItsHeaderAlone)
{
    // Each header announces a 64-bit length far over the limit and carries no payload. The reader
    // must answer tooLarge from the header alone.
    for (const QByteArray& header : {QByteArray("\x82\x7F\x00\x00\x00\x00\x01\x00\x00\x00", 10),
                                     QByteArray("\x82\x7F\x80\x00\x00\x00\x00\x00\x00\x00", 10),
                                     QByteArray("\x82\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10)}) {
        WebSocketFrameReader reader(limit);
        EXPECT_EQ(reader.read(header), (std::vector<Event>{{Kind::tooLarge, ""}}));
        EXPECT_TRUE(reader.ended());
        // Once tooLarge has been reported the reader has ended, so a valid frame read afterwards
        // gives no events.
        EXPECT_TRUE(reader.read(frame(0x81, "more")).empty());
    }
    WebSocketFrameReader reader(limit);
    // The 0x7E length form needs two more length bytes and only one arrives. The header is
    // incomplete, so there is no event and the reader has not ended.
    EXPECT_TRUE(reader.read(QByteArray("\x82\x7E\x03", 3)).empty());
    EXPECT_FALSE(reader.ended());
}

TEST(WebSocketFrameReader, ClientFramesAreMaskedWithTheGivenKey)
{
    // Byte 0x85 is the mask bit (0x80) plus length 5. The key follows, then the payload XORed with
    // the key bytes in turn.
    EXPECT_EQ(WebSocketFrameReader::clientFrame(WebSocketFrameReader::opPong, "Hello", 0x37FA213D),
              QByteArray("\x8A\x85\x37\xFA\x21\x3D\x7F\x9F\x4D\x51\x58", 11));
    const QByteArray longPayload(200, 'z');
    const QByteArray framed = WebSocketFrameReader::clientFrame(WebSocketFrameReader::opBinary, longPayload, 0);
    // 0xFE is the mask bit plus the 126 marker, and 0x00C8 is the length 200.
    EXPECT_EQ(framed.left(4), QByteArray("\x82\xFE\x00\xC8", 4));
    // The payload starts at offset 8: 2 header bytes, 2 length bytes and 4 key bytes.
    EXPECT_EQ(framed.mid(8), longPayload);
}

} // namespace
} // namespace vexa
