#pragma once

#include "session/RecoveredTranscript.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vexa {

// Reads a transcript journal (the format is described with TranscriptJournalWriter). Damage a
// power loss can cause — a torn last record, a header cut short — is skipped, never fatal; a file
// this version does not know how to read is reported as such and is not touched.
class TranscriptJournalReader {
public:
    enum class Outcome {
        // `transcript` holds what the journal kept (possibly no lines).
        read,
        // Not even a whole header: a session that ended before anything was written.
        empty,
        // Another kind of file, or a journal version this version cannot read.
        unknownFormat,
        newerVersion,
        // The file could not be opened or read.
        unreadable,
    };

    struct Result {
        Outcome outcome = Outcome::unreadable;
        std::optional<RecoveredTranscript> transcript;
    };

    // Larger files are not ours to load into memory (a journal stays near twice its line bound).
    static constexpr qint64 maximumFileBytes = qint64(256) << 20;

    static Result read(const QString& path, qsizetype maximumLines);
    static Result parse(const QByteArray& content, qsizetype maximumLines);
    // Whether the file ends with the complete record, read from its end only.
    static bool isComplete(const QString& path);
};

} // namespace vexa
