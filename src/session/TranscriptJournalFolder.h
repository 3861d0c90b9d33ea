#pragma once

#include "session/TranscriptJournalReader.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vexa {

// The folder that holds the transcript journals, one file per live session, named so that they
// sort by the time the session began.
class TranscriptJournalFolder {
public:
    // $XDG_DATA_HOME/<AppIdentifier>/transcripts.
    static QString standardPath();

    explicit TranscriptJournalFolder(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }
    // A new journal's path for a session that became ready at `startedAt` (Unix milliseconds).
    QString newJournalPath(qint64 startedAt) const;
    // Every journal, newest first.
    QStringList journals() const;

    // What the newest journal that did not end normally holds, skipping `except` (the one being
    // written), empty ones and completed ones; `problem` tells of newer or unknown files met on the
    // way, which stay where they are.
    struct Interrupted {
        std::optional<RecoveredTranscript> transcript;
        std::optional<TranscriptJournalReader::Outcome> problem;
    };
    Interrupted newestInterrupted(qsizetype maximumLines, const QString& except = {}) const;

    // Deletes the journals that ended normally (and those with nothing in them), but not `except`.
    void removeCompleted(const QString& except) const;
    // Deletes every journal but `except`.
    void removeAll(const QString& except) const;

private:
    QString path_;
};

} // namespace vexa
