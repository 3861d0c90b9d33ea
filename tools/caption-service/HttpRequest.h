#pragma once

#include <QByteArray>
#include <QHash>

#include <optional>
#include <variant>

namespace vexa::service {

// One HTTP/1.1 request as the service reads it: enough for the account API and the WebSocket
// opening handshake, and strict about everything else.
struct HttpRequest {
    // Headers and body beyond these are refused rather than buffered.
    static constexpr qsizetype maximumHeaderBytes = 16 * 1024;
    static constexpr qsizetype maximumBodyBytes = 64 * 1024;

    QByteArray method;
    // The path of the request target, percent-encoding left as sent; no query.
    QByteArray path;
    // Header names in lower case; a repeated header keeps its last value.
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;

    QByteArray header(const QByteArray& lowerCaseName) const { return headers.value(lowerCaseName); }
    // Whether this is a WebSocket opening handshake (GET with "Upgrade: websocket").
    bool isWebSocketUpgrade() const;
    // The text after "Bearer " in the Authorization header, verbatim; none without one.
    std::optional<QByteArray> bearerToken() const;
    // The same for one Authorization header value (the scheme name is case-insensitive).
    static std::optional<QByteArray> bearerToken(const QByteArray& authorization);

    // The outcome of reading the start of a connection's bytes.
    struct Incomplete {};
    struct Invalid {
        int status;
    };
    struct Complete {
        // The request and how many bytes of the buffer it took.
        qsizetype length;
    };
    using ParseResult = std::variant<Incomplete, Invalid, Complete>;

    // Reads one request from the start of `buffer` into `request`: Incomplete while more bytes are
    // needed, Invalid with the status to answer (400, 413, 431, 501, 505), or Complete.
    static ParseResult parse(const QByteArray& buffer, HttpRequest& request);
};

} // namespace vexa::service
