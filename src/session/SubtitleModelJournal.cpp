// The transcript journal of the live session and the recovery of an interrupted one. The journal
// is written by its own worker thread (TranscriptJournalWriter); here, on the GUI thread, the model
// only hands it the state of each line it has just changed, and hears back, through a queued call,
// when the disk refused it. Journaling is an extra: nothing that happens to it touches the session.
#include "session/SubtitleModel.h"

#include "support/BackgroundCall.h"
#include "session/SessionKeys.h"
#include "session/TranscriptJournalFolder.h"
#include "session/TranscriptJournalWriter.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>

namespace vexa {

void SubtitleModel::setTranscriptNoteKey(const std::optional<QString>& value)
{
    transcriptNoteKey_ = value;
    Q_EMIT transcriptNoteKeyChanged();
}

void SubtitleModel::dismissTranscriptNote()
{
    setTranscriptNoteKey(std::nullopt);
}

QCoro::Task<> SubtitleModel::findInterruptedTranscript()
{
    if (services_.transcriptFolder.isEmpty()) {
        co_return;
    }
    const quint64 search = ++transcriptSearches_;
    searchingTranscripts_ = true;
    const QPointer<SubtitleModel> self(this);
    // A journal at its bound takes the better part of a second to read: not on the GUI thread.
    std::function<TranscriptJournalFolder::Interrupted()> work = [folder = QString(services_.transcriptFolder),
                                                                  except = journal_ ? journal_->path() : QString()] {
        return TranscriptJournalFolder(folder).newestInterrupted(historyLimit, except);
    };
    QFuture<TranscriptJournalFolder::Interrupted> reading =
        runInBackground(*QThreadPool::globalInstance(), std::move(work));
    TranscriptJournalFolder::Interrupted found = co_await reading;
    if (!self || search != transcriptSearches_) {
        co_return;
    }
    searchingTranscripts_ = false;
    // A session that began meanwhile is not an interrupted one.
    if (found.transcript && journal_ && found.transcript->path == journal_->path()) {
        found.transcript.reset();
    }
    recoveredTranscript_ = std::move(found.transcript);
    Q_EMIT recoveredTranscriptChanged();
    if (found.problem) {
        setTranscriptNoteKey(*found.problem == TranscriptJournalReader::Outcome::newerVersion
                                 ? transcriptNoteKey::newer
                                 : transcriptNoteKey::unknown);
    }
}

void SubtitleModel::startJournal()
{
    // The previous session's journal (completed, or given up on the disk) is replaced by this one.
    journal_.reset();
    if (services_.transcriptFolder.isEmpty() || !keepTranscript_) {
        return;
    }
    const TranscriptJournalFolder folder(services_.transcriptFolder);
    const QString except = recoveredTranscript_ ? recoveredTranscript_->path : QString();
    folder.removeCompleted(except);

    const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
    TranscriptJournalWriter::Header header{startedAt, translationMode_.rawValue(), targets_};
    TranscriptJournalWriter::Limits limits;
    limits.maximumLines = historyLimit;
    limits.syncInterval = services_.journalSyncInterval;
    const QString path = folder.newJournalPath(startedAt);
    TranscriptJournalWriter::Callbacks callbacks;
    // The model owns the writer and ends its thread before it goes, so the thread may post to it;
    // a note of a journal that has since been replaced is dropped.
    SubtitleModel* model = this;
    callbacks.failed = [model, path](int error) {
        const QString key =
            error == ENOSPC || error == EDQUOT ? transcriptNoteKey::diskFull : transcriptNoteKey::failed;
        QMetaObject::invokeMethod(
            model,
            [model, path, key] {
                if (model->journal_ && model->journal_->path() == path) {
                    model->setTranscriptNoteKey(key);
                }
            },
            Qt::QueuedConnection);
    };
    if (services_.journalDurable) {
        callbacks.durable = [path, durable = services_.journalDurable](qint64 bytes) { durable(path, bytes); };
    }
    journal_ = std::make_unique<TranscriptJournalWriter>(path, std::move(header), limits, std::move(callbacks));
}

void SubtitleModel::completeJournal()
{
    if (journal_) {
        journal_->complete();
    }
}

void SubtitleModel::journalLine(qint64 sequence)
{
    if (!journal_ || journal_->failed()) {
        return;
    }
    const std::deque<CaptionTimingRecord::Line>& lines = captionTimings_.lines();
    // Almost always the newest line.
    auto line = lines.empty() || lines.back().sequence != sequence
                    ? std::lower_bound(
                          lines.begin(), lines.end(), sequence,
                          [](const CaptionTimingRecord::Line& line, qint64 value) { return line.sequence < value; })
                    : std::prev(lines.end());
    if (line != lines.end() && line->sequence == sequence) {
        journal_->write(TranscriptJournalLine::from(captionTimings_, *line));
    } else {
        // Withdrawn, or beyond the bound: the journal forgets it too.
        TranscriptJournalLine gone;
        gone.sequence = sequence;
        journal_->write(gone);
    }
}

void SubtitleModel::exportRecoveredTranscript()
{
    if (!recoveredTranscript_) {
        return;
    }
    const RecoveredTranscript& transcript = *recoveredTranscript_;
    exportLines(transcript.history(), transcript.timings(historyLimit), transcript.targets);
}

void SubtitleModel::discardRecoveredTranscript()
{
    if (!recoveredTranscript_) {
        return;
    }
    QFile::remove(recoveredTranscript_->path);
    recoveredTranscript_.reset();
    Q_EMIT recoveredTranscriptChanged();
    QCoro::Task<> search = findInterruptedTranscript();
    Q_UNUSED(search);
}

void SubtitleModel::clearSavedTranscripts()
{
    if (services_.transcriptFolder.isEmpty()) {
        return;
    }
    // The running session's journal stays: it is what a crash in the next minute would need.
    const bool running = journal_ && (active_ || busy_);
    TranscriptJournalFolder(services_.transcriptFolder).removeAll(running ? journal_->path() : QString());
    if (!running) {
        journal_.reset();
    }
    // A search still reading what was just deleted offers nothing.
    ++transcriptSearches_;
    searchingTranscripts_ = false;
    recoveredTranscript_.reset();
    Q_EMIT recoveredTranscriptChanged();
    if (transcriptNoteKey_ == transcriptNoteKey::newer || transcriptNoteKey_ == transcriptNoteKey::unknown) {
        setTranscriptNoteKey(std::nullopt);
    }
}

} // namespace vexa
