#include "update/BoundedFetch.h"

#include "support/BackgroundCall.h"
#include "support/DeleteLater.h"
#include "support/FileDescriptor.h"
#include "update/NoUpdateRedirects.h"
#include "update/Sha256.h"
#include "update/UpdateCancellation.h"
#include "update/UpdateCancelled.h"
#include "update/UpdateFailure.h"
#include "update/UpdateHttpError.h"

#include <QNetworkReply>
#include <QTimer>

#include <QCoroFuture>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <coroutine>
#include <limits>
#include <system_error>
#include <vector>

namespace vexa {
namespace {

// How much Qt may buffer ahead of us; bounds memory when the network is faster than the disk.
constexpr qint64 replyBufferSize = 1 << 20;

// Resumes the fetch when the reply has more bytes or has finished. (Waiting for readyRead alone would
// hang on a reply that ends, successfully or not, without another readyRead.)
struct ReplyActivity {
    QNetworkReply* reply;

    bool await_ready() const noexcept { return reply->isFinished() || reply->bytesAvailable() > 0; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        auto connections = std::make_shared<std::array<QMetaObject::Connection, 2>>();
        auto resume = [handle, connections] {
            QObject::disconnect((*connections)[0]);
            QObject::disconnect((*connections)[1]);
            handle.resume();
        };
        (*connections)[0] = QObject::connect(reply, &QIODevice::readyRead, reply, resume);
        (*connections)[1] = QObject::connect(reply, &QNetworkReply::finished, reply, resume);
    }
    void await_resume() const noexcept {}
};

void writeAll(int fd, const char* data, std::size_t size, const QString& path)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "write " + path.toStdString());
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The response head, checked as soon as it is there: it must be HTTP 200 and, if a length is
// announced, within the bound (and exactly the bound when writing an archive).
void checkHead(QNetworkReply& reply, const BoundedFetch::Request& request)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply.error() != QNetworkReply::NoError) {
            throw UpdateHttpError(reply.error(), reply.errorString());
        }
        throw UpdateFailure::transport("no HTTP response");
    }
    if (status.toInt() != 200) {
        throw UpdateFailure::transport("HTTP status " + std::to_string(status.toInt()));
    }
    const QVariant announced = reply.header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid()) {
        const qint64 length = announced.toLongLong();
        if (length > request.maximum) {
            throw UpdateFailure::transport("announced length above the maximum");
        }
        if (request.destination && length != request.maximum) {
            throw UpdateFailure::transport("announced length differs from the release size");
        }
    }
}

} // namespace

QCoro::Task<QByteArray> BoundedFetch::run(NoUpdateRedirects* session, Request request,
                                          std::shared_ptr<UpdateCancellation> cancellation)
{
    if (cancellation) {
        cancellation->check();
    }
    QNetworkRequest httpRequest = session->request(request.url);
    httpRequest.setTransferTimeout(static_cast<int>(request.timeout.count()));
    // Deleted later: the reply may be inside its own abort() when a cancellation unwinds us.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(session->get(httpRequest));
    reply->setReadBufferSize(replyBufferSize);
    if (cancellation) {
        QObject::connect(cancellation.get(), &UpdateCancellation::cancelled, reply.get(), &QNetworkReply::abort);
    }
    auto cancelled = [&] { return cancellation && cancellation->isCancelled(); };
    // Set by the deadline's timer, which aborts the reply; the timer goes with the reply.
    auto overdue = std::make_shared<bool>(false);
    if (request.deadline) {
        QNetworkReply* abortable = reply.get();
        // A timer counts in int milliseconds (24 days); no deadline of ours comes near that.
        const auto deadline = std::min(*request.deadline, std::chrono::milliseconds(std::numeric_limits<int>::max()));
        QTimer::singleShot(deadline, abortable, [abortable, overdue] {
            *overdue = true;
            abortable->abort();
        });
    }
    auto checkProgress = [&] {
        if (cancelled()) {
            throw UpdateCancelled();
        }
        if (*overdue) {
            throw UpdateFailure::transport("the exchange did not end within its deadline");
        }
    };

    FileDescriptor file;
    Sha256 sha;
    std::vector<char> chunk(static_cast<std::size_t>(chunkSize));
    qint64 filled = 0;
    qint64 count = 0;
    QByteArray result;
    bool headChecked = false;

    auto flushChunk = [&] {
        sha.update(chunk.data(), static_cast<std::size_t>(filled));
        if (request.destination) {
            writeAll(file.get(), chunk.data(), static_cast<std::size_t>(filled), *request.destination);
        } else {
            result.append(chunk.data(), filled);
        }
        filled = 0;
    };

    for (;;) {
        co_await ReplyActivity{reply.get()};
        checkProgress();
        if (!headChecked) {
            checkHead(*reply, request);
            if (request.destination) {
                const QByteArray path = request.destination->toLocal8Bit();
                file.reset(::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
                if (!file || ::fchmod(file.get(), 0600) != 0) {
                    throw UpdateFailure::installation("cannot create " + path.toStdString());
                }
            }
            headChecked = true;
        }
        while (reply->bytesAvailable() > 0) {
            const qint64 n = reply->read(chunk.data() + filled, chunkSize - filled);
            if (n <= 0) {
                break;
            }
            count += n;
            if (count > request.maximum) {
                throw UpdateFailure::invalid("more bytes than the maximum");
            }
            filled += n;
            if (filled == chunkSize) {
                if (cancelled()) {
                    throw UpdateCancelled();
                }
                flushChunk();
                if (request.progress) {
                    request.progress(static_cast<double>(count) / static_cast<double>(request.maximum));
                }
            }
        }
        if (reply->isFinished() && reply->bytesAvailable() == 0) {
            break;
        }
    }
    checkProgress();
    // A body cut short or a timeout ends with an error of the HTTP stack, not with an end of body.
    if (reply->error() != QNetworkReply::NoError) {
        throw UpdateHttpError(reply->error(), reply->errorString());
    }
    flushChunk();
    if (request.destination) {
        // Flushing hundreds of megabytes to the disk takes from a fraction of a second to many seconds
        // on a slow disk: on a worker thread, so that the window does not freeze meanwhile.
        const int fd = file.get();
        const int error = co_await runInBackground([fd] { return ::fsync(fd) == 0 ? 0 : errno; });
        if (error != 0) {
            throw std::system_error(error, std::generic_category(), "fsync " + request.destination->toStdString());
        }
    }
    if (request.expectedHash && sha.hexDigest() != *request.expectedHash) {
        throw UpdateFailure::invalid("digest differs");
    }
    if (request.progress) {
        request.progress(1.0);
    }
    co_return result;
}

} // namespace vexa
