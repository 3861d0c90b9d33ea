/*
 * Manages a folder of transcript journal files. It names new journals with a zero-padded start
 * time so that name order matches start order. It lists matching files newest first, and it scans
 * that list to find the newest interrupted journal or to delete finished and empty ones. Every
 * scan goes through journals(), and each takes an `except` path so that the journal currently
 * being written is neither offered nor removed. Parsing and completeness checks are left to
 * TranscriptJournalReader.
 */
#include "session/TranscriptJournalFolder.h"

#include "vexa/BuildSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

namespace vexa {
namespace {

// The same prefix and suffix build names in newJournalPath and filter the listing in journals(),
// so every file named here is found again by the scans.
const QString prefix = QStringLiteral("journal-");
const QString suffix = QStringLiteral(".jsonl");

} // namespace

QString TranscriptJournalFolder::standardPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
           QString::fromUtf8(build::appIdentifier) + QStringLiteral("/transcripts");
}

QString TranscriptJournalFolder::newJournalPath(qint64 startedAt) const
{
    // Zero-padded, so that names sort as times; the random part keeps two sessions begun in the
    // same millisecond apart.
    const QString time = QStringLiteral("%1").arg(qMax<qint64>(startedAt, 0), 15, 10, QLatin1Char('0'));
    // Id128 gives the UUID's hex digits without braces or dashes, and the first eight of them are
    // kept.
    const QString random = QUuid::createUuid().toString(QUuid::Id128).left(8);
    // For example, startedAt 1234 gives journal-000000000001234-<8 hex digits>.jsonl. A negative
    // time is clamped to zero, so that journal sorts as the oldest.
    return QDir(path_).filePath(prefix + time + u'-' + random + suffix);
}

QStringList TranscriptJournalFolder::journals() const
{
    QDir folder(path_);
    QStringList result;
    // Reversed name order is newest first only because of the fixed-width time field. Two journals
    // from the same millisecond fall in the order of their random parts.
    const QStringList names = folder.entryList({prefix + u'*' + suffix}, QDir::Files | QDir::Hidden | QDir::System,
                                               QDir::Name | QDir::Reversed);
    for (const QString& name : names) {
        result.append(folder.filePath(name));
    }
    return result;
}

TranscriptJournalFolder::Interrupted TranscriptJournalFolder::newestInterrupted(qsizetype maximumLines,
                                                                                const QString& except) const
{
    // Both members start empty, and both stay empty when no journal qualifies and no unreadable
    // format is met.
    Interrupted result;
    for (const QString& path : journals()) {
        // isComplete reads only the tail of the file, so finished journals are passed over without
        // a full parse.
        if (path == except || TranscriptJournalReader::isComplete(path)) {
            continue;
        }
        TranscriptJournalReader::Result read = TranscriptJournalReader::read(path, maximumLines);
        using Outcome = TranscriptJournalReader::Outcome;
        if (read.outcome == Outcome::newerVersion || read.outcome == Outcome::unknownFormat) {
            // value_or keeps the first problem met, which comes from the newest such file, and the
            // scan goes on to older journals.
            result.problem = result.problem.value_or(read.outcome);
            continue;
        }
        // Empty, unreadable and line-less journals, and those whose complete record turns up while
        // parsing, are passed over so that an older journal can still be offered.
        if (read.outcome != Outcome::read || read.transcript->complete || read.transcript->lines.isEmpty()) {
            continue;
        }
        // The list is newest first, so the first journal that qualifies is the one returned.
        result.transcript = std::move(read.transcript);
        break;
    }
    return result;
}

void TranscriptJournalFolder::removeCompleted(const QString& except) const
{
    for (const QString& path : journals()) {
        if (path == except) {
            continue;
        }
        // A journal with nothing but a torn header is a few bytes long; larger ones that did not
        // end normally stay for the recovery offer.
        const bool empty = QFileInfo(path).size() < 4096 &&
                           TranscriptJournalReader::read(path, 1).outcome == TranscriptJournalReader::Outcome::empty;
        // The size test keeps large files from being read at all. Reading one line is enough,
        // because the empty outcome depends only on the header.
        if (empty || TranscriptJournalReader::isComplete(path)) {
            // The result is not checked, so a file left in place is simply met again by the next
            // scan.
            QFile::remove(path);
        }
    }
}

void TranscriptJournalFolder::removeAll(const QString& except) const
{
    // This also deletes the unknown-format and newer-version files that newestInterrupted leaves
    // in place.
    for (const QString& path : journals()) {
        if (path != except) {
            QFile::remove(path);
        }
    }
}

} // namespace vexa
