#pragma once

#include "session/TranscriptJournalLine.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vexa {

// Keeps the transcript of one live session on disk as it arrives, so that a crash, a kill or a
// power loss loses at most the last second of it. The GUI thread hands over line values; one worker
// thread of its own encodes, appends, syncs and compacts, so no file system call ever waits on the
// GUI thread.
//
// Record format, version 1. The file is UTF-8 text, one record per line, each record one JSON
// object ended by a line feed (strings escape their own line breaks, so a record never spans two
// lines). A record without its line feed, or that is not such an object, was torn by a power loss
// and is skipped by the reader.
//   1. The header, always first:
//        {"journal":"vexa-transcript-journal","version":1,"started":<Unix ms>,
//         "translationMode":"realtime"|"complete","targets":["en",...]}
//      A reader refuses a file whose first record names another journal, or a version it does not
//      know, and leaves that file alone.
//   2. Any number of line records, each the whole current state of one caption line:
//        {"line":<sequence>,"final":<bool>,"appeared":<ms>,"changed":<ms>,"text":"...",
//         "translations":[{"target":"en","text":"...","arrived":<ms>},...]}
//      Times are milliseconds since the session became ready. A later record of the same line
//      replaces the earlier one; a record with an empty text and no translations removes the line.
//      Only the newest `maximumLines` lines count; older ones may still stand in the file until it
//      is next compacted.
//   3. At a normal end of the session: {"complete":true}. Nothing follows it.
// Compaction rewrites the file as the header and the current record of each kept line, in a new
// file that replaces the old one by rename, so a crash during it leaves one or the other whole.
// Durability: records are appended as they come and synced (fdatasync) at every record of a final
// line and otherwise at least once per `syncInterval`.
class TranscriptJournalWriter {
public:
    // What the first record says about the session.
    struct Header {
        // The wall-clock time (Unix milliseconds) at which the session became ready: the session
        // times of the lines count from it, and the history's times of day are made from it.
        qint64 startedAt = 0;
        // The translation mode's raw value and the target languages asked for.
        QString translationMode;
        QStringList targets;
    };

    struct Limits {
        // The newest lines kept, as in the session history; older ones are dropped.
        qsizetype maximumLines = 10000;
        // Unsynced records reach the disk at least this often; a final line at once.
        std::chrono::milliseconds syncInterval = std::chrono::seconds(1);
        // The file is rewritten with only the current records once superseded records make it
        // larger than twice the current ones plus this many bytes.
        qint64 compactionSlack = qint64(1) << 20;
    };

    // Called on the worker thread.
    struct Callbacks {
        // Once, when journaling stopped for good: the errno of the write, sync or open that failed.
        std::function<void(int error)> failed;
        // After each sync: how many bytes of the file are now on the disk.
        std::function<void(qint64 durableBytes)> durable;
    };

    // Creates `path` (mode 0600, its folder 0700 if missing) on the worker thread and writes the
    // header. An existing file at `path` is never replaced: that is reported as a failure.
    TranscriptJournalWriter(QString path, Header header, Limits limits, Callbacks callbacks = {});
    // Writes and syncs what is still pending, then ends the worker. Does not mark the journal
    // complete: a journal dropped without complete() reads as interrupted.
    ~TranscriptJournalWriter();
    TranscriptJournalWriter(const TranscriptJournalWriter&) = delete;
    TranscriptJournalWriter& operator=(const TranscriptJournalWriter&) = delete;

    // GUI thread. The line's new state replaces its earlier record; an empty line is forgotten.
    void write(const TranscriptJournalLine& line);
    // GUI thread. Marks the journal complete (a normal end of the session) and closes it; later
    // writes are ignored.
    void complete();

    const QString& path() const { return path_; }
    // Journaling has stopped because the disk refused a write.
    bool failed() const { return failed_.load(); }

    // The record format, for the reader.
    static constexpr const char* formatName = "vexa-transcript-journal";
    static constexpr int formatVersion = 1;
    static QByteArray encodeHeader(const Header& header);
    static QByteArray encodeLine(const TranscriptJournalLine& line);
    static QByteArray encodeComplete();

private:
    void run();
    // Worker thread; false (after reporting) when the file system refused.
    bool open();
    bool append(const QByteArray& bytes);
    bool sync();
    bool compact();
    void fail(int error);
    void keep(const TranscriptJournalLine& line, const QByteArray& record);

    const QString path_;
    const Header header_;
    const Limits limits_;
    const Callbacks callbacks_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<TranscriptJournalLine> pending_;
    bool completeRequested_ = false;
    bool stopRequested_ = false;
    bool completed_ = false; // GUI thread only

    // Worker thread only.
    int fd_ = -1;
    qint64 fileBytes_ = 0;
    qint64 currentBytes_ = 0;
    bool unsynced_ = false;
    std::chrono::steady_clock::time_point lastSync_;
    // The newest record of every line kept, by sequence.
    std::map<qint64, QByteArray> records_;

    std::atomic<bool> failed_{false};
    std::thread worker_;
};

} // namespace vexa
