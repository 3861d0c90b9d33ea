#pragma once

#include <QByteArray>

#include <cstdint>

namespace vexa::service {

// Where a live session's answers go: the WebSocket of a client (WebSocketChannel), or anything
// else that records them, so that the session's message handling runs without a socket.
class LiveChannel {
public:
    // Close codes the session ends with (RFC 6455 §7.4.1).
    static constexpr std::uint16_t normalClosure = 1000;
    static constexpr std::uint16_t goingAway = 1001;
    static constexpr std::uint16_t policyViolation = 1008;

    virtual ~LiveChannel() = default;

    // One text message (UTF-8).
    virtual void sendText(const QByteArray& utf8) = 0;
    // Starts the closing handshake with `code`; nothing is sent after it.
    virtual void close(std::uint16_t code) = 0;
};

} // namespace vexa::service
