/*
 * Appends transcript journal records on a background thread. write and complete only queue work
 * under mutex_ and wake the worker. The worker opens the file, encodes and appends each batch, and
 * decides when to fdatasync and when to compact. records_ holds the latest encoding for each live
 * sequence, so compact can replace the file with the header plus those records, written to a
 * temporary file and renamed over the journal. Any failed system call closes the file, sets
 * failed_ once and reports through callbacks_.failed. durable reports the byte count after each
 * sync.
 */
#include "session/TranscriptJournalWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa {
namespace {

QByteArray record(const nlohmann::json& object)
{
    // Texts come from QString and are valid UTF-8; replacing keeps a stray byte from ever
    // costing a record.
    const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    QByteArray bytes(text.data(), qsizetype(text.size()));
    bytes.append('\n');
    return bytes;
}

std::string utf8(const QString& text)
{
    // toStdString encodes as UTF-8, which is what the JSON strings hold.
    return text.toStdString();
}

int openFile(const QString& path, int flags)
{
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    do {
        // O_CLOEXEC keeps the descriptor out of child processes, and 0600 applies to files this
        // call creates. The call is retried when a signal interrupts it.
        fd = ::open(native.constData(), flags | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// 0, or the errno of the write that failed.
int writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A short write advances done, and the loop writes the rest.
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return errno;
        }
        done += written;
    }
    return 0;
}

} // namespace

QByteArray TranscriptJournalWriter::encodeHeader(const Header& header)
{
    nlohmann::json targets = nlohmann::json::array();
    for (const QString& target : header.targets) {
        targets.push_back(utf8(target));
    }
    // These key names are the ones parse and line() in the reader look up.
    return record({{"journal", formatName},
                   {"version", formatVersion},
                   {"started", header.startedAt},
                   {"translationMode", utf8(header.translationMode)},
                   {"targets", std::move(targets)}});
}

QByteArray TranscriptJournalWriter::encodeLine(const TranscriptJournalLine& line)
{
    nlohmann::json translations = nlohmann::json::array();
    for (const TranscriptJournalLine::Translation& translation : line.translations) {
        translations.push_back(
            {{"target", utf8(translation.target)}, {"text", utf8(translation.text)}, {"arrived", translation.arrived}});
    }
    return record({{"line", line.sequence},
                   {"final", line.final},
                   {"appeared", line.appeared},
                   {"changed", line.changed},
                   {"text", utf8(line.text)},
                   {"translations", std::move(translations)}});
}

QByteArray TranscriptJournalWriter::encodeComplete()
{
    // isComplete compares a file's tail to exactly these bytes.
    return record({{"complete", true}});
}

TranscriptJournalWriter::TranscriptJournalWriter(QString path, Header header, Limits limits, Callbacks callbacks)
    : path_(std::move(path)), header_(std::move(header)), limits_(limits), callbacks_(std::move(callbacks))
{
    // The thread starts in the body, after every member is initialised, because run uses them at
    // once.
    worker_ = std::thread([this] { run(); });
}

TranscriptJournalWriter::~TranscriptJournalWriter()
{
    {
        const std::lock_guard lock(mutex_);
        // The flag is set under the mutex so that the worker cannot check its wait predicate and
        // then sleep past the request.
        stopRequested_ = true;
    }
    wake_.notify_one();
    // A worker that is still running handles the stop by writing what is queued and syncing before
    // join returns. After complete() it has already ended.
    worker_.join();
}

void TranscriptJournalWriter::write(const TranscriptJournalLine& line)
{
    // Lines given after complete() or after a failure are dropped here.
    if (completed_ || failed_.load(std::memory_order_relaxed)) {
        return;
    }
    bool first = false;
    {
        const std::lock_guard lock(mutex_);
        first = pending_.empty();
        pending_.push_back(line);
    }
    // Lines that join others still waiting are taken with them: the worker was woken for the first.
    if (first) {
        wake_.notify_one();
    }
}

void TranscriptJournalWriter::complete()
{
    if (completed_) {
        return;
    }
    // A second call is a no-op, so only one complete record is ever requested.
    completed_ = true;
    {
        const std::lock_guard lock(mutex_);
        completeRequested_ = true;
    }
    wake_.notify_one();
}

void TranscriptJournalWriter::run()
{
    // If open fails, the loop still runs, taking and dropping queued work until stop or complete.
    bool working = open();
    for (;;) {
        std::vector<TranscriptJournalLine> lines;
        bool complete = false;
        bool stop = false;
        {
            std::unique_lock lock(mutex_);
            const auto due = [this] { return !pending_.empty() || completeRequested_ || stopRequested_; };
            // While data is unsynced, the wait ends once the sync interval has passed even without
            // new work, so appended data is not left unsynced much longer than syncInterval.
            if (working && unsynced_) {
                wake_.wait_until(lock, lastSync_ + limits_.syncInterval, due);
            } else {
                wake_.wait(lock, due);
            }
            // Swapping leaves pending_ empty, so the next write() sees itself as first and wakes
            // the worker.
            lines.swap(pending_);
            complete = std::exchange(completeRequested_, false);
            stop = stopRequested_;
        }
        if (working) {
            QByteArray batch;
            bool final = false;
            for (const TranscriptJournalLine& line : lines) {
                const QByteArray encoded = encodeLine(line);
                // keep runs before append so that records_ and currentBytes_ describe every line
                // that reached the file.
                keep(line, encoded);
                batch += encoded;
                final = final || line.final;
            }
            if (complete) {
                batch += encodeComplete();
            }
            working = append(batch);
            // With 1000 live bytes and a slack of 4096, compaction runs once the file exceeds 6096
            // bytes. It is skipped after the complete record, because a compacted file holds only
            // the header and the live lines.
            if (working && !complete && fileBytes_ > 2 * currentBytes_ + limits_.compactionSlack) {
                working = compact();
            }
            // This is measured after any compaction, which resets lastSync_.
            const bool due = std::chrono::steady_clock::now() >= lastSync_ + limits_.syncInterval;
            // A sync happens only when something is unsynced and a final line, the complete
            // record, a stop or the interval calls for it.
            if (working && unsynced_ && (final || complete || stop || due)) {
                working = sync();
            }
        }
        // After the complete record nothing more is written: the worker ends on its own, so that
        // dropping the writer later never waits.
        if (stop || complete) {
            break;
        }
    }
    // fail has already closed the descriptor on error, so only a file still open is closed here.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool TranscriptJournalWriter::open()
{
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir(folder).exists()) {
        // Transcripts are private: the folder is made for the user alone.
        const QByteArray native = QFile::encodeName(folder);
        // mkpath creates the parents with default permissions. mkdir then creates the last folder
        // as 0700, and EEXIST is accepted if it appeared meanwhile.
        QDir().mkpath(QFileInfo(folder).absolutePath());
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            fail(errno);
            return false;
        }
    }
    // O_EXCL fails if the path exists, so an existing journal is never appended to.
    fd_ = openFile(path_, O_WRONLY | O_CREAT | O_EXCL | O_APPEND);
    if (fd_ < 0) {
        fail(errno);
        return false;
    }
    lastSync_ = std::chrono::steady_clock::now();
    // The header is synced at once, so even a session cut short leaves a file that parses as read.
    return append(encodeHeader(header_)) && sync();
}

bool TranscriptJournalWriter::append(const QByteArray& bytes)
{
    if (const int error = writeAll(fd_, bytes)) {
        // Cut back to the last whole record where the file system allows it; a record that stays
        // half-written is skipped by the reader anyway.
        const int truncated = ::ftruncate(fd_, fileBytes_);
        Q_UNUSED(truncated);
        fail(error);
        return false;
    }
    fileBytes_ += bytes.size();
    // An empty batch, such as one from a timed wake-up, does not mark the file unsynced.
    if (!bytes.isEmpty()) {
        unsynced_ = true;
    }
    return true;
}

bool TranscriptJournalWriter::sync()
{
    if (::fdatasync(fd_) != 0) {
        fail(errno);
        return false;
    }
    unsynced_ = false;
    lastSync_ = std::chrono::steady_clock::now();
    if (callbacks_.durable) {
        // The callback runs on the worker thread with the byte count that has reached the disk.
        callbacks_.durable(fileBytes_);
    }
    return true;
}

void TranscriptJournalWriter::keep(const TranscriptJournalLine& line, const QByteArray& record)
{
    const auto existing = records_.find(line.sequence);
    if (existing != records_.end()) {
        // The replaced record's size is subtracted so that currentBytes_ counts only the latest
        // record for each sequence.
        currentBytes_ -= existing->second.size();
        records_.erase(existing);
    }
    if (line.isEmpty()) {
        return;
    }
    records_.emplace(line.sequence, record);
    currentBytes_ += record.size();
    // The lowest sequences go first, the same rule the reader applies with its maximumLines.
    while (qsizetype(records_.size()) > limits_.maximumLines) {
        currentBytes_ -= records_.begin()->second.size();
        records_.erase(records_.begin());
    }
}

bool TranscriptJournalWriter::compact()
{
    const QByteArray temporary = QFile::encodeName(path_ + QStringLiteral(".compacting"));
    ::unlink(temporary.constData());
    const int fd = openFile(QFile::decodeName(temporary), O_WRONLY | O_CREAT | O_EXCL | O_APPEND);
    if (fd < 0) {
        fail(errno);
        return false;
    }
    QByteArray content = encodeHeader(header_);
    for (const auto& [sequence, record] : records_) {
        content += record;
    }
    // The temporary file is written and synced before the rename, so the path always names either
    // the old journal or the whole new one.
    int error = writeAll(fd, content);
    if (error == 0 && ::fdatasync(fd) != 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.constData(), QFile::encodeName(path_).constData()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::close(fd);
        ::unlink(temporary.constData());
        fail(error);
        return false;
    }
    ::close(fd_);
    // The new descriptor already refers to the renamed file and was opened with O_APPEND, so later
    // appends go to it.
    fd_ = fd;
    // The header is not counted in currentBytes_, so the file stays slightly larger than the live
    // records.
    fileBytes_ = content.size();
    // The rename itself reaches the disk with the folder.
    const int folder = openFile(QFileInfo(path_).absolutePath(), O_RDONLY | O_DIRECTORY);
    // If the folder cannot be opened, the compaction still counts as done.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    unsynced_ = false;
    lastSync_ = std::chrono::steady_clock::now();
    if (callbacks_.durable) {
        callbacks_.durable(fileBytes_);
    }
    return true;
}

void TranscriptJournalWriter::fail(int error)
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // exchange ensures the failed callback fires once, however often fail is called.
    if (!failed_.exchange(true) && callbacks_.failed) {
        callbacks_.failed(error);
    }
}

} // namespace vexa
