// The reference service's HTTP request reader on whatever a client sends down a connection: requests
// one after the other as they are read from one buffer. A whole request is exactly as long as it
// says, every shorter piece of it waits for more, and nothing waits beyond the size limits.
#include "FuzzSupport.h"

#include "HttpRequest.h"

#include <variant>

namespace {

using vexa::service::HttpRequest;

bool sameRequest(const HttpRequest& a, const HttpRequest& b)
{
    return a.method == b.method && a.path == b.path && a.headers == b.headers && a.body == b.body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray buffer(reinterpret_cast<const char*>(data), qsizetype(size));
    // A connection reads request after request from what it has received.
    for (int requests = 0; requests < 8 && !buffer.isEmpty(); ++requests) {
        HttpRequest request;
        const HttpRequest::ParseResult result = HttpRequest::parse(buffer, request);
        if (std::holds_alternative<HttpRequest::Incomplete>(result)) {
            VEXA_FUZZ_CHECK(buffer.size() <= HttpRequest::maximumHeaderBytes + HttpRequest::maximumBodyBytes);
            return 0;
        }
        if (const auto* invalid = std::get_if<HttpRequest::Invalid>(&result)) {
            const int status = invalid->status;
            VEXA_FUZZ_CHECK(status == 400 || status == 413 || status == 431 || status == 501 || status == 505);
            return 0;
        }
        const qsizetype length = std::get<HttpRequest::Complete>(result).length;
        VEXA_FUZZ_CHECK(length > 0 && length <= buffer.size());
        VEXA_FUZZ_CHECK(request.path.startsWith('/') && !request.path.contains('?'));
        VEXA_FUZZ_CHECK(request.body.size() <= HttpRequest::maximumBodyBytes);

        // The request alone reads the same; a piece of it waits for the rest.
        HttpRequest alone;
        const HttpRequest::ParseResult again = HttpRequest::parse(buffer.left(length), alone);
        VEXA_FUZZ_CHECK(std::holds_alternative<HttpRequest::Complete>(again) &&
                        std::get<HttpRequest::Complete>(again).length == length && sameRequest(alone, request));
        for (const qsizetype piece : {length - 1, length / 2}) {
            HttpRequest partial;
            VEXA_FUZZ_CHECK(
                std::holds_alternative<HttpRequest::Incomplete>(HttpRequest::parse(buffer.left(piece), partial)));
        }
        request.isWebSocketUpgrade();
        if (const std::optional<QByteArray> token = request.bearerToken()) {
            VEXA_FUZZ_CHECK(request.header("authorization").endsWith(*token));
        }
        buffer.remove(0, length);
    }
    return 0;
}
