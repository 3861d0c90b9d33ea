#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vexa {

class NoUpdateRedirects;
class UpdateCancellation;

// One bounded, streaming HTTP GET: the body is counted, hashed with SHA-256 and either kept in memory
// or written to a file in 65,536-byte chunks, so memory stays flat for a 512 MB archive.
class BoundedFetch {
public:
    static constexpr std::int64_t chunkSize = 65536;

    struct Request {
        QUrl url;
        // No more bytes than this; with a destination an announced length must equal it.
        std::int64_t maximum = 0;
        // Write the body here (created with mode 0600, replacing a file of that name).
        std::optional<QString> destination;
        // Lower-case hexadecimal SHA-256 the body must have.
        std::optional<QString> expectedHash;
        // Called with bytes / maximum after every full chunk and with 1.0 at success.
        std::function<void(double)> progress;
        // Longest pause in the transfer before the HTTP stack gives up.
        std::chrono::milliseconds timeout{20000};
        // Longest the whole exchange may take, counted from the request; none: only the pause bound.
        // The pause bound restarts with every byte, so without this a host that sends one byte now
        // and then holds the fetch for as long as it likes.
        std::optional<std::chrono::milliseconds> deadline;
    };

    // The body without a destination, empty bytes with one. Throws `UpdateFailure` (transport: not
    // 200, bad announced length, deadline passed; invalid: too many bytes, digest differs; installation: the file
    // cannot be created), `UpdateHttpError`, `std::system_error` for writes, or `UpdateCancelled`. Cancelling aborts
    // the transfer at once.
    static QCoro::Task<QByteArray> run(NoUpdateRedirects* session, Request request,
                                       std::shared_ptr<UpdateCancellation> cancellation);
};

} // namespace vexa
