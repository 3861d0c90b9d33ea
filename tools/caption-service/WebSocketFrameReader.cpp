/*
 * Turns the raw bytes of a client connection into WebSocket events. feed appends to buffer_ and
 * calls readFrame until a frame is incomplete or the stream has ended. Each readFrame checks a
 * frame's header, unmasks its payload and emits a control event or adds the payload to message_
 * until the final fragment. A Violation or a Close sets ended_, after which feed returns nothing.
 * fragmented_, fragmentedText_ and message_ carry one data message across frames and across calls
 * to feed.
 */
#include "WebSocketFrameReader.h"

#include <QString>
#include <QtEndian>

namespace vexa::service {

namespace {

// The frame opcodes of RFC 6455 §5.2; the control opcodes are the ones with bit 0x8 set, which
// readFrame tests to tell control frames from data frames.
enum Opcode : std::uint8_t { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA };

bool isUtf8(QByteArrayView bytes)
{
    // A byte-order mark is a valid character, but the decoder drops it from the start of the text
    // it decodes; set aside, the marks cannot make the comparison below fail.
    static constexpr QByteArrayView byteOrderMark("\xEF\xBB\xBF");
    while (bytes.startsWith(byteOrderMark)) {
        bytes = bytes.sliced(byteOrderMark.size());
    }
    // Qt's decoder replaces every malformed, overlong, surrogate or cut-off sequence, so only
    // valid UTF-8 comes back unchanged.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// The close codes a peer may send (RFC 6455 §7.4).
bool isSendableCloseCode(std::uint16_t code)
{
    // Anything else is refused as a protocol error, for example 1005, 1006, 1012 to 2999, and 5000
    // and above.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

} // namespace

WebSocketFrameReader::WebSocketFrameReader(qsizetype maximumMessageBytes) : maximumMessageBytes_(maximumMessageBytes) {}

std::vector<WebSocketFrameReader::Event> WebSocketFrameReader::feed(const QByteArray& bytes)
{
    std::vector<Event> events;
    // Once a Close or Violation has been seen, further bytes are neither buffered nor read.
    if (ended_) {
        return events;
    }
    buffer_ += bytes;
    // One call can complete several frames, so frames are read until one is cut off or the stream
    // ends, and their events come back in arrival order.
    while (!ended_ && readFrame(events)) {
    }
    return events;
}

void WebSocketFrameReader::violate(std::vector<Event>& events, std::uint16_t code, const char* reason)
{
    // Clearing the buffer and the partial message drops whatever the peer sent after the
    // violation.
    events.emplace_back(std::in_place_type<Violation>, Violation{code, reason});
    ended_ = true;
    buffer_.clear();
    message_.clear();
}

bool WebSocketFrameReader::readFrame(std::vector<Event>& events)
{
    // The first two bytes hold FIN, the reserved bits, the opcode, the mask bit and the 7-bit
    // length, so every check up to the length needs only these.
    if (buffer_.size() < 2) {
        return false;
    }
    // Read as unsigned bytes so that the masks and the big-endian reads below see values from 0 to
    // 255.
    const auto* data = reinterpret_cast<const std::uint8_t*>(buffer_.constData());
    const bool fin = (data[0] & 0x80) != 0;
    const std::uint8_t opcode = data[0] & 0x0F;
    // 0x70 covers RSV1 to RSV3, and no extension is ever negotiated.
    if ((data[0] & 0x70) != 0) {
        violate(events, protocolError, "reserved bits set without an extension");
        return false;
    }
    // A server must close the connection on an unmasked client frame (RFC 6455 §5.1): check it
    // before anything of the frame is taken.
    if ((data[1] & 0x80) == 0) {
        violate(events, protocolError, "client frames must be masked");
        return false;
    }
    const bool control = (opcode & 0x8) != 0;
    if (opcode != continuation && opcode != text && opcode != binary && opcode != close && opcode != ping &&
        opcode != pong) {
        violate(events, protocolError, "unknown opcode");
        return false;
    }
    // A 7-bit value of 126 means a 16-bit length follows and 127 means a 64-bit one. For example,
    // a second byte of 0xFE is masked with 126, so two more bytes are needed before the length is
    // known.
    std::uint64_t length = data[1] & 0x7F;
    qsizetype header = 2;
    if (length == 126) {
        if (buffer_.size() < 4) {
            return false;
        }
        length = qFromBigEndian<std::uint16_t>(data + 2);
        header = 4;
    } else if (length == 127) {
        if (buffer_.size() < 10) {
            return false;
        }
        length = qFromBigEndian<std::uint64_t>(data + 2);
        header = 10;
        // The top bit must be clear, which also keeps later casts of the length to qsizetype
        // non-negative.
        if (length >> 63) {
            violate(events, protocolError, "payload length out of range");
            return false;
        }
    }
    if (control && (!fin || length > 125)) {
        violate(events, protocolError, "control frames are unfragmented and at most 125 bytes");
        return false;
    }
    if (!control) {
        if (opcode == continuation && !fragmented_) {
            violate(events, protocolError, "continuation frame without a message to continue");
            return false;
        }
        if (opcode != continuation && fragmented_) {
            violate(events, protocolError, "a new message started inside a fragmented one");
            return false;
        }
        // Refused from the header alone, so that an oversized message is never buffered.
        if (length > std::uint64_t(maximumMessageBytes_ - message_.size())) {
            violate(events, messageTooBig, "message too large");
            return false;
        }
    }
    // Header, four mask bytes and the payload. A 5-byte payload with a 7-bit length takes 2 + 4 +
    // 5 = 11 bytes. By now length is at most 125 or within the message limit.
    const qsizetype frameBytes = header + 4 + qsizetype(length);
    if (buffer_.size() < frameBytes) {
        return false;
    }
    const std::uint8_t* mask = data + header;
    QByteArray payload(qsizetype(length), Qt::Uninitialized);
    // Byte i is XORed with mask byte i % 4.
    for (qsizetype i = 0; i < qsizetype(length); ++i) {
        payload[i] = char(data[header + 4 + i] ^ mask[i % 4]);
    }
    // The payload is already copied out, so data and mask are not used after this.
    buffer_.remove(0, frameBytes);

    switch (opcode) {
    case ping:
        events.emplace_back(std::in_place_type<Ping>, Ping{payload});
        return true;
    case pong:
        events.emplace_back(std::in_place_type<Pong>, Pong{});
        return true;
    case close: {
        // A close payload is either empty or a two-byte code followed by a reason.
        if (payload.size() == 1) {
            violate(events, protocolError, "close frame with a one-byte payload");
            return false;
        }
        std::optional<std::uint16_t> code;
        if (payload.size() >= 2) {
            code = qFromBigEndian<std::uint16_t>(payload.constData());
            if (!isSendableCloseCode(*code)) {
                violate(events, protocolError, "invalid close code");
                return false;
            }
            if (!isUtf8(QByteArrayView(payload).sliced(2))) {
                violate(events, invalidPayload, "close reason is not UTF-8");
                return false;
            }
        }
        events.emplace_back(std::in_place_type<Close>, Close{code});
        // Returning false stops the loop in feed, and ended_ keeps later bytes from being read.
        ended_ = true;
        return false;
    }
    default:
        break;
    }
    if (opcode != continuation) {
        // Only the first frame carries the type; continuations keep the type it set.
        fragmentedText_ = opcode == text;
    }
    message_ += payload;
    fragmented_ = !fin;
    if (!fin) {
        return true;
    }
    // Emptying message_ starts the next message at zero bytes against the limit.
    QByteArray whole = std::exchange(message_, QByteArray());
    // Checked on the whole message, because a character may be split across fragments.
    if (fragmentedText_) {
        if (!isUtf8(whole)) {
            violate(events, invalidPayload, "text message is not UTF-8");
            return false;
        }
        events.emplace_back(std::in_place_type<Text>, Text{std::move(whole)});
    } else {
        events.emplace_back(std::in_place_type<Binary>, Binary{std::move(whole)});
    }
    return true;
}

} // namespace vexa::service
