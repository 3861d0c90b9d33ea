/*
 * Parses one HTTP/1.x request from the start of a connection's buffer. parse() finds the end of
 * the headers, checks every line ending, the request line and each header, then works out the body
 * length from Content-Length and reports how many bytes the whole request used. isToken() and
 * hasControlCharacters() decide which bytes are allowed in names, methods, targets and values. The
 * bearer-token helpers read the lower-cased header map that parse() fills.
 */
#include "HttpRequest.h"

#include <QList>

namespace vexa::service {

namespace {

// True only for a non-empty run of letters, digits and the listed punctuation; a space, colon or
// any byte above 0x7f makes it false.
bool isToken(const QByteArray& text)
{
    if (text.isEmpty()) {
        return false;
    }
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool hasControlCharacters(const QByteArray& text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Tab is the only control byte allowed; DEL (0x7f) is refused like the C0 range.
        if ((u < 0x20 && u != '\t') || u == 0x7f) {
            return true;
        }
    }
    return false;
}

} // namespace

bool HttpRequest::isWebSocketUpgrade() const
{
    if (method != "GET") {
        return false;
    }
    for (const QByteArray& word : header("upgrade").split(',')) {
        if (word.trimmed().toLower() == "websocket") {
            return true;
        }
    }
    return false;
}

std::optional<QByteArray> HttpRequest::bearerToken() const
{
    if (!headers.contains("authorization")) {
        return std::nullopt;
    }
    return bearerToken(headers.value("authorization"));
}

std::optional<QByteArray> HttpRequest::bearerToken(const QByteArray& authorization)
{
    static const QByteArray scheme = "bearer ";
    // The scheme is compared case-insensitively, including its trailing space, so "Bearer" on its
    // own with nothing after it gives no token.
    if (authorization.size() < scheme.size() || authorization.left(scheme.size()).toLower() != scheme) {
        return std::nullopt;
    }
    return authorization.mid(scheme.size());
}

HttpRequest::ParseResult HttpRequest::parse(const QByteArray& buffer, HttpRequest& request)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (buffer.size() > maximumHeaderBytes) {
            return Invalid{431};
        }
        return Incomplete{};
    }
    // The header block counts its final blank line: for "GET / HTTP/1.1\r\n\r\n", headerEnd is 14
    // and the headers take 18 bytes.
    if (headerEnd + 4 > maximumHeaderBytes) {
        return Invalid{431};
    }
    // Every line, the last included, ends in CRLF; splitting at LF leaves one empty piece at the end.
    QList<QByteArray> lines = buffer.left(headerEnd + 2).split('\n');
    lines.removeLast();
    for (QByteArray& line : lines) {
        if (!line.endsWith('\r')) {
            return Invalid{400};
        }
        line.chop(1);
    }
    // The caller's request is reset only after the size and line-ending checks, so an early
    // Invalid leaves it as it was.
    request = HttpRequest{};

    const QList<QByteArray> requestLine = lines.front().split(' ');
    // Exactly single spaces are required: "GET  / HTTP/1.1" splits into four pieces and gives 400.
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || !requestLine[1].startsWith('/')) {
        return Invalid{400};
    }
    if (requestLine[2] != "HTTP/1.1" && requestLine[2] != "HTTP/1.0") {
        return Invalid{505};
    }
    if (hasControlCharacters(requestLine[1])) {
        return Invalid{400};
    }
    request.method = requestLine[0];
    const QByteArray target = requestLine[1];
    const qsizetype query = target.indexOf('?');
    // Only the part before '?' is kept; the query text is not stored anywhere.
    request.path = query < 0 ? target : target.left(query);

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or one that starts with it, gives 400; a continuation line that
        // begins with whitespace fails the name's token check instead.
        if (colon <= 0) {
            return Invalid{400};
        }
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (!isToken(name) || hasControlCharacters(value)) {
            return Invalid{400};
        }
        request.headers.insert(name.toLower(), value);
    }

    if (request.headers.contains("transfer-encoding")) {
        // Our clients send a Content-Length; chunked uploads are not needed for tiny JSON bodies.
        return Invalid{501};
    }
    qsizetype bodyLength = 0;
    if (request.headers.contains("content-length")) {
        const QByteArray text = request.header("content-length");
        bool ok = false;
        const qlonglong length = text.toLongLong(&ok);
        // Only a plain non-negative number passes: a failed conversion, a negative value or a
        // leading '+' each give 400.
        if (!ok || length < 0 || text.startsWith('+')) {
            return Invalid{400};
        }
        if (length > maximumBodyBytes) {
            return Invalid{413};
        }
        bodyLength = qsizetype(length);
    }
    // For example, headerEnd 14 and Content-Length 5 give a total of 23; a 20-byte buffer is still
    // Incomplete.
    const qsizetype total = headerEnd + 4 + bodyLength;
    if (buffer.size() < total) {
        return Incomplete{};
    }
    // Any bytes past total belong to whatever follows and are left for the caller, who learns the
    // split from Complete.
    request.body = buffer.mid(headerEnd + 4, bodyLength);
    return Complete{total};
}

} // namespace vexa::service
