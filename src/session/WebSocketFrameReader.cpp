/*
 * Turns the server's byte stream into events. read() appends the bytes to a buffer and calls
 * readFrame() until a frame is incomplete or the reader has ended. Each frame is checked against
 * the framing rules, and against the message limit from its header, before its payload is taken.
 * Data frames are joined in message_ until a frame with fin set; pings become events and pongs are
 * dropped. A close, a violation or a message that is too large calls end(), which clears all state
 * so later reads return nothing. clientFrame() builds the masked frames a client sends.
 */
#include "session/WebSocketFrameReader.h"

#include <utility>

namespace vexa {

WebSocketFrameReader::WebSocketFrameReader(qsizetype maximumMessageBytes) : maximumMessageBytes_(maximumMessageBytes) {}

std::vector<WebSocketFrameReader::Event> WebSocketFrameReader::read(QByteArrayView bytes)
{
    std::vector<Event> events;
    if (ended_) {
        return events;
    }
    buffer_.append(bytes);
    while (!ended_ && readFrame(events)) {
    }
    // Dropped once per read rather than per frame: a read can hold many small frames.
    buffer_.remove(0, consumed_);
    // consumed_ is an offset into buffer_, so it returns to zero once those bytes are removed. A
    // partial frame stays at the front for the next read.
    consumed_ = 0;
    return events;
}

void WebSocketFrameReader::end(std::vector<Event>& events, Event::Kind kind)
{
    // Held bytes and any half-built message are dropped, and ended_ makes read() return at once
    // from now on.
    ended_ = true;
    buffer_.clear();
    consumed_ = 0;
    message_.clear();
    events.push_back(Event{kind, {}});
}

bool WebSocketFrameReader::readFrame(std::vector<Event>& events)
{
    // Indexes from the start of the current frame, past the frames already consumed in this read.
    const auto byte = [this](qsizetype index) { return std::uint8_t(buffer_[consumed_ + index]); };
    const qsizetype available = buffer_.size() - consumed_;
    // Two bytes is the shortest header: fin and opcode, then the mask bit and a 7-bit length.
    if (available < 2) {
        return false;
    }
    const bool fin = byte(0) & 0x80;
    const std::uint8_t opcode = byte(0) & 0x0F;
    // No extension was negotiated, so no reserved bit may be set; a server never masks.
    if ((byte(0) & 0x70) != 0 || (byte(1) & 0x80) != 0) {
        end(events, Event::Kind::violation);
        return false;
    }
    const bool control = (opcode & 0x08) != 0;
    // Opcodes with bit 0x08 set are control frames. Only close, ping and pong are accepted among
    // them, and only continuation, text and binary among data frames.
    if (control ? (opcode != opClose && opcode != opPing && opcode != opPong)
                : (opcode != opContinuation && opcode != opText && opcode != opBinary)) {
        end(events, Event::Kind::violation);
        return false;
    }

    qsizetype headerBytes = 2;
    std::uint64_t length = byte(1) & 0x7F;
    // A length of 126 means a 16-bit length follows (4-byte header), and 127 means a 64-bit length
    // (10-byte header). For example, 0x7E 0x01 0x00 gives 256.
    if (length == 126) {
        headerBytes = 4;
    } else if (length == 127) {
        headerBytes = 10;
    }
    if (available < headerBytes) {
        return false;
    }
    if (headerBytes > 2) {
        length = 0;
        for (qsizetype i = 2; i < headerBytes; ++i) {
            // Big-endian: each new byte shifts the earlier ones up by eight bits.
            length = (length << 8) | byte(i);
        }
    }

    if (control) {
        if (!fin || length > 125) {
            end(events, Event::Kind::violation);
            return false;
        }
    } else {
        const bool continuation = opcode == opContinuation;
        // messageOpcode_ is nonzero exactly while a message is open. A continuation therefore
        // needs an open message, and a text or binary frame needs none.
        if (continuation != (messageOpcode_ != 0)) {
            end(events, Event::Kind::violation);
            return false;
        }
        // Decided on the header alone, before any of the payload is held.
        const qsizetype held = continuation ? message_.size() : 0;
        // Example: with a limit of 1000 and 900 bytes held, a continuation announcing 200 bytes
        // ends the reading with tooLarge before any of its payload arrives.
        if (length > std::uint64_t(maximumMessageBytes_ - held)) {
            end(events, Event::Kind::tooLarge);
            return false;
        }
    }
    // The payload is not all here yet, so consumed_ stays put and this header is parsed again on
    // the next read.
    if (std::uint64_t(available - headerBytes) < length) {
        return false;
    }

    QByteArray payload = buffer_.mid(consumed_ + headerBytes, qsizetype(length));
    consumed_ += headerBytes + qsizetype(length);
    switch (opcode) {
    case opPing:
        events.push_back(Event{Event::Kind::ping, std::move(payload)});
        return true;
    case opPong:
        return true;
    case opClose:
        end(events, Event::Kind::close);
        // A close stops the loop, so frames after it in the same buffer are never read.
        return false;
    default:
        break;
    }
    // A text or binary frame starts a message and a continuation appends to it. The kind of the
    // finished message comes from the first frame's opcode.
    if (opcode != opContinuation) {
        messageOpcode_ = opcode;
        message_ = std::move(payload);
    } else {
        message_ += payload;
    }
    if (fin) {
        const Event::Kind kind = messageOpcode_ == opText ? Event::Kind::text : Event::Kind::binary;
        events.push_back(Event{kind, std::exchange(message_, {})});
        messageOpcode_ = 0;
    }
    return true;
}

QByteArray WebSocketFrameReader::clientFrame(std::uint8_t opcode, QByteArrayView payload, std::uint32_t maskingKey)
{
    QByteArray frame;
    // FIN is always set, so frames built here are never fragmented.
    frame.append(char(0x80 | (opcode & 0x0F)));
    const auto size = std::uint64_t(payload.size());
    // Uses the same length encoding as readFrame, with the mask bit 0x80 set. For example, a
    // 300-byte payload gets 126, then 0x01 0x2C.
    if (size < 126) {
        frame.append(char(0x80 | size));
    } else if (size <= 0xFFFF) {
        frame.append(char(0x80 | 126));
        frame.append(char(size >> 8));
        frame.append(char(size & 0xFF));
    } else {
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.append(char((size >> shift) & 0xFF));
        }
    }
    char mask[4];
    for (int i = 0; i < 4; ++i) {
        // Key bytes follow the length, most significant first. Payload byte i is XORed with key
        // byte i mod 4.
        mask[i] = char((maskingKey >> (24 - 8 * i)) & 0xFF);
        frame.append(mask[i]);
    }
    for (qsizetype i = 0; i < payload.size(); ++i) {
        frame.append(char(payload[i] ^ mask[i % 4]));
    }
    return frame;
}

} // namespace vexa
