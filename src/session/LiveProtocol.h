#pragma once

#include "session/TranslationMode.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

namespace vexa {

// The format of everything that crosses the live WebSocket: where it connects, what the application
// sends (start, audio, stop) and how the service's messages are decoded. The order in which the
// messages flow is the session's business (SubtitleModel); this is only their shape.
struct LiveProtocol {
    // A message of the service larger than this is a protocol failure.
    static constexpr qsizetype maximumMessageBytes = 1'000'000;
    // Time limit of the opening handshake's HTTP request.
    static constexpr std::chrono::seconds handshakeTimeout{60};
    // Written as literal text, byte for byte: the service may compare it as such.
    static constexpr char stopMessage[] = R"({"type":"stop"})";

    // "live" under the account API base (which ends in "/vexa/api/subtitle/"), with the scheme
    // "wss" for an "https" base and "ws" otherwise. None when the base cannot carry a path.
    static std::optional<QUrl> endpoint(const QUrl& accountApiBase);
    // The opening handshake: the bearer token is the only header of our own.
    static QNetworkRequest handshakeRequest(const QUrl& endpoint, const QString& token);
    // {"type":"start","targets":[…],"translationMode":"…"}, compact.
    static QByteArray startMessage(const QStringList& targets, TranslationMode mode);

    // One message of the service, text (as its UTF-8 bytes) or binary alike: the JSON object it
    // holds, or none for valid JSON that is not an object. Throws ClientFailure::protocolError above
    // `maximumMessageBytes` and nlohmann::json::parse_error when the bytes are not JSON.
    static std::optional<nlohmann::json> parse(const QByteArray& payload);

    // A "sequence" or "revision" member: a JSON number (not a boolean) with a non-negative integral
    // value that fits a signed 64-bit integer, so 3.0 counts as 3; anything else is none.
    static std::optional<std::int64_t> nonnegativeInteger(const nlohmann::json& value);
    // The object's member `name` if it is a JSON string, else none.
    static std::optional<QString> string(const nlohmann::json& object, const char* name);
    // The error key the user sees for an "error" message.
    static QString errorKey(const nlohmann::json& errorMessage);
};

} // namespace vexa
