#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <vector>

namespace vexa {

// The server's half of a WebSocket connection after the opening handshake, read by the application
// itself (RFC 6455 framing): the frames as they arrive, in pieces of any size, become whole messages
// and control events.
//
// Why not leave this to the WebSocket layer: it answers a close frame by echoing the peer's code and
// refuses an over-long message by closing with its own code and reason, before the application hears
// of either. The application closes with 1001 and no reason, always, so it must see these first.
//
// Nothing is buffered beyond `maximumMessageBytes` plus one frame header: a frame that would take a
// message over the limit ends the reading as soon as its header has arrived.
class WebSocketFrameReader {
public:
    struct Event {
        enum class Kind {
            // A whole text or binary message (fragments joined); the payload as received.
            text,
            binary,
            // The peer asks for a pong with this payload.
            ping,
            // The peer closed (its code and reason are not looked at).
            close,
            // The peer broke the framing rules: masked, reserved bits or opcodes, a control frame
            // fragmented or over 125 bytes, a continuation of nothing, a new message inside another.
            violation,
            // A message would exceed `maximumMessageBytes`.
            tooLarge,
        };
        Kind kind;
        QByteArray payload;

        friend bool operator==(const Event&, const Event&) = default;
    };

    explicit WebSocketFrameReader(qsizetype maximumMessageBytes);

    // Takes the next bytes of the stream and returns the events they complete, in order. After a
    // close, violation or tooLarge event the reader has ended and ignores everything that follows.
    std::vector<Event> read(QByteArrayView bytes);
    bool ended() const { return ended_; }

    // A masked client frame carrying `payload` (a pong, for example), as a client must send it.
    static QByteArray clientFrame(std::uint8_t opcode, QByteArrayView payload, std::uint32_t maskingKey);

    static constexpr std::uint8_t opContinuation = 0x0;
    static constexpr std::uint8_t opText = 0x1;
    static constexpr std::uint8_t opBinary = 0x2;
    static constexpr std::uint8_t opClose = 0x8;
    static constexpr std::uint8_t opPing = 0x9;
    static constexpr std::uint8_t opPong = 0xA;

private:
    // Reads one frame from the front of the buffer into `events`; false when more bytes are needed.
    bool readFrame(std::vector<Event>& events);
    void end(std::vector<Event>& events, Event::Kind kind);

    qsizetype maximumMessageBytes_;
    QByteArray buffer_;
    // How much of `buffer_` the frames read so far took.
    qsizetype consumed_ = 0;
    // The message being assembled from fragments, and its opcode (0 while none is open).
    QByteArray message_;
    std::uint8_t messageOpcode_ = 0;
    bool ended_ = false;
};

} // namespace vexa
