// The transcript journal on its own: what the writer puts on disk, what the reader makes of every
// way a power loss or a full disk can leave it, and the folder's housekeeping.
#include "session/TranscriptJournalFolder.h"
#include "session/TranscriptJournalReader.h"
#include "session/TranscriptJournalWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa {
namespace {

using Line = TranscriptJournalLine;

// Builds a journal line whose two times derive from its sequence (sequence 3 gives 3000 and 3400),
// so two lines compare equal whenever their sequence, text, finality and translations match.
Line line(qint64 sequence, const QString& text, bool final, QList<Line::Translation> translations = {})
{
    return Line{sequence, final, sequence * 1000, sequence * 1000 + 400, text, std::move(translations)};
}

// What the writer's worker reports, for the test thread to wait on.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    // Stays -1 until the first sync report arrives.
    qint64 durableBytes = -1;
    // Counts sync reports. The header's sync is the first, so once records 0 through n have each
    // been synced the count is n + 2.
    int syncs = 0;
    // Holds the error number the writer reports, EEXIST and ENOSPC in the tests below.
    std::optional<int> failure;

    // The first callback takes failures and the second takes sync progress. Each updates under the
    // mutex and wakes waiters, since the reports come from the writer's worker.
    TranscriptJournalWriter::Callbacks callbacks()
    {
        return {[this](int error) {
                    const std::lock_guard lock(mutex);
                    failure = error;
                    changed.notify_all();
                },
                [this](qint64 bytes) {
                    const std::lock_guard lock(mutex);
                    durableBytes = bytes;
                    ++syncs;
                    changed.notify_all();
                }};
    }
    // Waits until `done` holds (under the lock).
    template <typename Done> void waitFor(Done done)
    {
        std::unique_lock lock(mutex);
        // The predicate form rechecks done after every wake, so spurious wakeups and reports that
        // arrived before the wait are both handled.
        changed.wait(lock, [&] { return done(); });
    }
};

// Start time, mode and targets, which the reader tests compare back after reading.
const TranscriptJournalWriter::Header header{
    1'700'000'000'000, QStringLiteral("realtime"), {QStringLiteral("en"), QStringLiteral("ja")}};

// Uses EXPECT rather than ASSERT so it can return a value; if the open fails it returns an empty
// array.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

class TranscriptJournal : public ::testing::Test {
protected:
    // Under a transcripts subfolder that does not exist yet, so the writer has to create it; the
    // folder's mode is checked below.
    QString journalPath() const { return dir.filePath(QStringLiteral("transcripts/journal.jsonl")); }

    QTemporaryDir dir;
    Reports reports;
};

// Writes several revisions of lines, including one that is withdrawn. Checks that the file is
// readable and writable by the owner only, that the folder mode is 0700, and that the reader
// returns each remaining sequence once at its newest state.
TEST_F(TranscriptJournal, KeepsTheNewestStateOfEachLineInOrderAndPrivately)
{
    {
        TranscriptJournalWriter writer(journalPath(), header, {}, reports.callbacks());
        writer.write(line(0, QStringLiteral("Good"), false));
        writer.write(line(0, QStringLiteral("Good morning."), true));
        writer.write(line(0, QStringLiteral("Good morning."), true,
                          {{QStringLiteral("en"), QStringLiteral("Good morning."), 500},
                           {QStringLiteral("ja"), QStringLiteral("おはよう。\n改行"), 600}}));
        writer.write(line(1, QStringLiteral("Withdrawn"), false));
        // A line with empty text and zero times replaces sequence 1, and the reader then drops it:
        // only sequences 0 and 2 remain.
        writer.write(Line{1, false, 0, 0, {}, {}});
        writer.write(line(2, QStringLiteral("Still \"open"), false));
        writer.complete();
    }
    const QFileInfo file(journalPath());
    // Qt's permission flags are hex values, hence the 0x7777 mask; the expected set is owner read
    // and write only.
    EXPECT_EQ(file.permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(file.absolutePath()).constData(), &folder), 0);
    // Octal mode bits from stat: read, write and execute for the owner alone.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    const TranscriptJournalReader::Result result = TranscriptJournalReader::read(journalPath(), 10000);
    ASSERT_EQ(result.outcome, TranscriptJournalReader::Outcome::read);
    const RecoveredTranscript& transcript = *result.transcript;
    EXPECT_TRUE(transcript.complete);
    EXPECT_EQ(transcript.startedAt, header.startedAt);
    EXPECT_EQ(transcript.targets, header.targets);
    EXPECT_EQ(transcript.translationMode, QStringLiteral("realtime"));
    EXPECT_EQ(transcript.skippedRecords, 0);
    ASSERT_EQ(transcript.lines.size(), 2);
    EXPECT_EQ(transcript.lines[0], line(0, QStringLiteral("Good morning."), true,
                                        {{QStringLiteral("en"), QStringLiteral("Good morning."), 500},
                                         {QStringLiteral("ja"), QStringLiteral("おはよう。\n改行"), 600}}));
    // Quotes inside the text survive encoding and reading.
    EXPECT_EQ(transcript.lines[1], line(2, QStringLiteral("Still \"open"), false));
}

TEST_F(TranscriptJournal, AFinalLineIsSyncedAtOnceAndAnOpenOneWithinTheInterval)
{
    TranscriptJournalWriter::Limits limits;
    // Longer than any test: only a final line makes this writer sync.
    limits.syncInterval = std::chrono::hours(1);
    TranscriptJournalWriter writer(journalPath(), header, limits, reports.callbacks());
    // The header is synced on its own when the writer starts, before any line is written.
    reports.waitFor([&] { return reports.syncs == 1; }); // the header
    const qint64 headerBytes = reports.durableBytes;

    writer.write(line(0, QStringLiteral("open"), false));
    // The final revision brings the second sync at once, since the hour-long interval cannot have
    // passed.
    writer.write(line(0, QStringLiteral("open and final"), true));
    reports.waitFor([&] { return reports.syncs == 2; });
    // The reported durable byte count equals the file size, so nothing written was left unsynced.
    EXPECT_EQ(reports.durableBytes, QFileInfo(journalPath()).size());
    EXPECT_GT(reports.durableBytes, headerBytes);

    // An open line alone waits for the interval; a short one brings it to the disk unprompted.
    TranscriptJournalWriter::Limits brief;
    // A 20 ms interval lets the open line reach the disk with no final line and no closing.
    brief.syncInterval = std::chrono::milliseconds(20);
    Reports briefReports;
    TranscriptJournalWriter second(dir.filePath(QStringLiteral("transcripts/second.jsonl")), header, brief,
                                   briefReports.callbacks());
    briefReports.waitFor([&] { return briefReports.syncs == 1; });
    second.write(line(0, QStringLiteral("never final"), false));
    briefReports.waitFor([&] { return briefReports.syncs == 2; });
    // The line is readable from the file while its writer is still open.
    EXPECT_EQ(TranscriptJournalReader::read(second.path(), 10).transcript->lines.size(), 1);
}

// Keeps the journal to five lines with no slack before compacting. Each iteration waits for its
// sync so that the file size can be sampled after every write.
TEST_F(TranscriptJournal, KeepsTheNewestLinesWithinItsBoundAndCompactsTheFile)
{
    TranscriptJournalWriter::Limits limits;
    limits.maximumLines = 5;
    limits.compactionSlack = 0;
    qint64 largest = 0;
    {
        TranscriptJournalWriter writer(journalPath(), header, limits, reports.callbacks());
        for (qint64 sequence = 0; sequence < 200; ++sequence) {
            writer.write(line(sequence, QStringLiteral("line %1").arg(sequence), true));
            // The record for sequence n is sync n + 2, the header being sync 1.
            reports.waitFor([&] { return reports.syncs >= sequence + 2; });
            largest = std::max(largest, QFileInfo(journalPath()).size());
        }
    }
    const RecoveredTranscript transcript = *TranscriptJournalReader::read(journalPath(), 5).transcript;
    ASSERT_EQ(transcript.lines.size(), 5);
    EXPECT_EQ(transcript.lines.front().sequence, 195);
    EXPECT_EQ(transcript.lines.back().text, QStringLiteral("line 199"));
    // A header and five current records, at most twice over: never the 200 lines written.
    const qint64 record = TranscriptJournalWriter::encodeLine(line(199, QStringLiteral("line 199"), true)).size();
    // The bound allows the header, five current records twice over, and two records more; a file
    // holding all 200 lines would exceed it by far.
    EXPECT_LE(largest, TranscriptJournalWriter::encodeHeader(header).size() + 2 * 5 * record + 2 * record);
    // No temporary compaction file is left behind once the writer is closed.
    EXPECT_FALSE(QFileInfo::exists(journalPath() + QStringLiteral(".compacting")));
}

TEST_F(TranscriptJournal, EveryPrefixOfAJournalReadsAsTheRecordsWrittenWhole)
{
    // A power loss can cut the file anywhere: whatever is left reads as exactly the lines of its
    // whole records, the torn one skipped.
    {
        TranscriptJournalWriter writer(journalPath(), header, {}, reports.callbacks());
        writer.write(line(0, QStringLiteral("Bonjour"), false));
        writer.write(line(0, QStringLiteral("Bonjour à tous."), true,
                          {{QStringLiteral("en"), QStringLiteral("Hello all."), 1}}));
        writer.write(line(1, QStringLiteral("مرحبا"), true));
        writer.complete();
    }
    const QByteArray whole = contentOf(journalPath());
    // The header is everything up to and including the first newline; any cut before that must
    // read as empty.
    const qsizetype headerEnd = whole.indexOf('\n') + 1;
    for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        const QByteArray prefix = whole.left(cut);
        const TranscriptJournalReader::Result result = TranscriptJournalReader::parse(prefix, 10000);
        if (cut < headerEnd) {
            EXPECT_EQ(result.outcome, TranscriptJournalReader::Outcome::empty);
            continue;
        }
        ASSERT_EQ(result.outcome, TranscriptJournalReader::Outcome::read);
        // The expected lines: those of the whole records in the prefix, the newest state winning.
        std::map<qint64, Line> expected;
        qsizetype at = headerEnd;
        // Parses each newline-ended record in the prefix on its own, behind the header, to learn
        // its lines; later records overwrite earlier ones of the same sequence in the map.
        for (qsizetype end = prefix.indexOf('\n', at); end >= 0; at = end + 1, end = prefix.indexOf('\n', at)) {
            const auto parsed =
                TranscriptJournalReader::parse(whole.left(headerEnd) + prefix.mid(at, end - at + 1), 10);
            for (const Line& value : parsed.transcript->lines) {
                expected[value.sequence] = value;
            }
        }
        QList<Line> lines;
        // std::map iterates in sequence order, which is the order the reader is expected to
        // return.
        for (const auto& [sequence, value] : expected) {
            lines.append(value);
        }
        EXPECT_EQ(result.transcript->lines, lines);
        // The walk stops just past the last newline; any bytes beyond it form a torn record,
        // counted as one skipped.
        EXPECT_EQ(result.transcript->skippedRecords, at < prefix.size() ? 1 : 0);
        // Only the uncut file reads as complete.
        EXPECT_EQ(result.transcript->complete, cut == whole.size());
    }
}

// Feeds hand-made byte arrays to parse. A bad header makes the reader refuse the whole input with
// no transcript, while bad records after a good header are counted and skipped.
TEST_F(TranscriptJournal, DamageIsSkippedAndForeignFilesAreRefused)
{
    const QByteArray head = TranscriptJournalWriter::encodeHeader(header);
    const QByteArray first = TranscriptJournalWriter::encodeLine(line(0, QStringLiteral("first"), true));
    const QByteArray second = TranscriptJournalWriter::encodeLine(line(1, QStringLiteral("second"), true));
    using Outcome = TranscriptJournalReader::Outcome;
    const struct {
        const char* what;
        QByteArray content;
        Outcome outcome;
        qsizetype lines;
        qsizetype skipped;
    } cases[] = {
        {"empty file", {}, Outcome::empty, 0, 0},
        {"torn header", head.left(20), Outcome::empty, 0, 0},
        {"header only", head, Outcome::read, 0, 0},
        {"zeros after a power loss", head + first + QByteArray(4096, '\0'), Outcome::read, 1, 1},
        {"torn last record", head + first + second.left(second.size() - 1), Outcome::read, 1, 1},
        {"damaged record in the middle", head + first + "{\"line\":\n" + second, Outcome::read, 2, 1},
        {"record of the wrong shape", head + "{\"line\":\"one\",\"text\":1}\n" + second, Outcome::read, 1, 1},
        {"newer version", QByteArray(head).replace("\"version\":1", "\"version\":2") + first, Outcome::newerVersion, 0,
         0},
        {"version zero", QByteArray(head).replace("\"version\":1", "\"version\":0") + first, Outcome::unknownFormat, 0,
         0},
        {"another journal", QByteArray(head).replace("vexa-transcript-journal", "other") + first,
         Outcome::unknownFormat, 0, 0},
        {"plain text", "Meeting notes\nSecond line\n", Outcome::unknownFormat, 0, 0},
        {"plain text without a line feed", "Meeting notes", Outcome::unknownFormat, 0, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const TranscriptJournalReader::Result result = TranscriptJournalReader::parse(test.content, 10000);
        EXPECT_EQ(result.outcome, test.outcome);
        if (result.outcome == Outcome::read) {
            EXPECT_EQ(result.transcript->lines.size(), test.lines);
            EXPECT_EQ(result.transcript->skippedRecords, test.skipped);
            // None of these contents was closed with complete(), so none reads as complete.
            EXPECT_FALSE(result.transcript->complete);
        } else {
            EXPECT_FALSE(result.transcript.has_value());
        }
    }
}

// Creates four journals through newJournalPath at rising numbers and checks that journals() lists
// them newest first.
TEST_F(TranscriptJournal, TheFolderOffersTheNewestInterruptedJournalAndLeavesForeignOnesAlone)
{
    TranscriptJournalFolder folder(dir.filePath(QStringLiteral("transcripts")));
    const QString older = folder.newJournalPath(1000);
    const QString interrupted = folder.newJournalPath(2000);
    const QString completed = folder.newJournalPath(3000);
    const QString newer = folder.newJournalPath(4000);
    {
        // These writers are given no callbacks.
        TranscriptJournalWriter a(older, header, {});
        a.write(line(0, QStringLiteral("older"), true));
        TranscriptJournalWriter b(interrupted, header, {});
        b.write(line(0, QStringLiteral("interrupted"), true));
        TranscriptJournalWriter c(completed, header, {});
        c.write(line(0, QStringLiteral("completed"), true));
        c.complete();
    }
    QFile future(newer);
    ASSERT_TRUE(future.open(QIODevice::WriteOnly));
    // A header claiming version 9: the newest file in the folder, yet unreadable.
    future.write(QByteArray(TranscriptJournalWriter::encodeHeader(header)).replace("\"version\":1", "\"version\":9"));
    future.close();

    EXPECT_EQ(folder.journals(), (QStringList{newer, completed, interrupted, older}));
    // Passes over the completed journal and the newer-version one, returns the newest interrupted
    // transcript, and reports in problem the newer-version outcome it skipped.
    TranscriptJournalFolder::Interrupted found = folder.newestInterrupted(10000);
    ASSERT_TRUE(found.transcript.has_value());
    EXPECT_EQ(found.transcript->path, interrupted);
    EXPECT_EQ(found.transcript->lines.front().text, QStringLiteral("interrupted"));
    EXPECT_EQ(found.problem, TranscriptJournalReader::Outcome::newerVersion);
    // The second argument excludes a path, so the next interrupted journal, older, is offered
    // instead.
    EXPECT_EQ(folder.newestInterrupted(10000, interrupted).transcript->path, older);

    // With an empty exclusion list only the completed journal is removed; the newer-version file
    // stays.
    folder.removeCompleted({});
    EXPECT_EQ(folder.journals(), (QStringList{newer, interrupted, older}));
    // removeAll leaves only the path it is given.
    folder.removeAll(older);
    EXPECT_EQ(folder.journals(), QStringList{older});
}

// A file already at the path makes the writer fail with EEXIST rather than write into it. A write
// after the failure is dropped, and the file keeps its foreign bytes.
TEST_F(TranscriptJournal, AnExistingFileIsNeverReplaced)
{
    QDir().mkpath(QFileInfo(journalPath()).absolutePath());
    QFile existing(journalPath());
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("someone else's");
    existing.close();
    {
        TranscriptJournalWriter writer(journalPath(), header, {}, reports.callbacks());
        reports.waitFor([&] { return reports.failure.has_value(); });
        EXPECT_EQ(*reports.failure, EEXIST);
        EXPECT_TRUE(writer.failed());
        writer.write(line(0, QStringLiteral("dropped"), true));
    }
    EXPECT_EQ(contentOf(journalPath()), QByteArray("someone else's"));
}

// A disk that fills up: a small tmpfs in a mount namespace of this test's own.
TEST_F(TranscriptJournal, AFullDiskStopsTheJournalWithWholeRecordsOnDisk)
{
    // Mounting in a new mount namespace needs root; the message explains a failure here.
    ASSERT_EQ(::geteuid(), 0u) << "mounting a tmpfs needs root (the test environment runs as root)";
    // As `unshare -m --propagation private`: this thread and the writer it starts see the mount,
    // nothing outside does.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << strerror(errno);
    // Makes every mount private in the new namespace, so the tmpfs mounted next is not propagated
    // outside it.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    const QString small = dir.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(small));
    // A 64 KiB tmpfs holds more than 100 records of 300-character text, as the check below
    // requires, and then fills.
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);

    const QString path = small + QStringLiteral("/transcripts/journal.jsonl");
    qint64 written = 0;
    {
        TranscriptJournalWriter writer(path, header, {}, reports.callbacks());
        const QString text(300, QLatin1Char('x'));
        // Writes until the writer reports a failure; sequence n is confirmed by sync n + 2.
        for (qint64 sequence = 0;; ++sequence) {
            writer.write(line(sequence, text, true));
            reports.waitFor([&] { return reports.syncs >= sequence + 2 || reports.failure.has_value(); });
            if (reports.failure) {
                // Sequences start at 0, so the refused sequence equals the number of records
                // before it.
                written = sequence;
                break;
            }
        }
        EXPECT_EQ(*reports.failure, ENOSPC);
        EXPECT_TRUE(writer.failed());
        // Further lines are dropped quietly.
        writer.write(line(written + 1, text, true));
    }
    const TranscriptJournalReader::Result result = TranscriptJournalReader::read(path, 10000);
    ASSERT_EQ(result.outcome, TranscriptJournalReader::Outcome::read);
    // Everything before the refused record is there, whole; the refused one was cut back.
    EXPECT_EQ(result.transcript->lines.size(), written);
    // No skipped record: the partly written record did not remain as a torn tail.
    EXPECT_EQ(result.transcript->skippedRecords, 0);
    EXPECT_GT(written, 100);
    ::umount2(QFile::encodeName(small).constData(), MNT_DETACH);
}

} // namespace
} // namespace vexa
