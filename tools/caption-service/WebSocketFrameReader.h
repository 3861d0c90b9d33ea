#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace vexa::service {

// Reads the frames a WebSocket client sends (RFC 6455 §5) from the raw bytes of the connection and
// turns them into whole messages and control events. Every rule a server must enforce is checked
// here, before anything is buffered: client frames must be masked, reserved bits and opcodes are
// refused, control frames are short and unfragmented, fragments continue a message that was
// started, a message may not grow beyond its limit, and text must be UTF-8. A violation ends the
// stream with the close code the server answers with. It is a plain function of the bytes it is
// fed, with no socket, so that it can be exercised byte by byte.
class WebSocketFrameReader {
public:
    struct Text {
        QByteArray utf8;
    };
    struct Binary {
        QByteArray bytes;
    };
    struct Ping {
        QByteArray payload;
    };
    struct Pong {};
    // The peer's close frame; `code` is absent when it carried none.
    struct Close {
        std::optional<std::uint16_t> code;
    };
    // The peer broke the protocol; the server closes with `code` and reads nothing more.
    struct Violation {
        std::uint16_t code;
        const char* reason;
    };
    using Event = std::variant<Text, Binary, Ping, Pong, Close, Violation>;

    static constexpr std::uint16_t protocolError = 1002;
    static constexpr std::uint16_t invalidPayload = 1007;
    static constexpr std::uint16_t messageTooBig = 1009;

    explicit WebSocketFrameReader(qsizetype maximumMessageBytes);

    // Appends `bytes` to what was received and returns the events they complete, in order. After a
    // Close or a Violation nothing further is read.
    std::vector<Event> feed(const QByteArray& bytes);

private:
    // Consumes one frame from the front of buffer_ if it is whole; false when more bytes are needed.
    bool readFrame(std::vector<Event>& events);
    void violate(std::vector<Event>& events, std::uint16_t code, const char* reason);

    qsizetype maximumMessageBytes_;
    QByteArray buffer_;
    // The data message being reassembled from fragments.
    bool fragmented_ = false;
    bool fragmentedText_ = false;
    QByteArray message_;
    bool ended_ = false;
};

} // namespace vexa::service
