#pragma once

#include "session/SubtitleFile.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vexa {

// One file type the export offers in its save dialog.
struct ExportChoice {
    // None: the plain text transcript (the history lines); otherwise a subtitle file of that format.
    std::optional<SubtitleFile::Format> subtitles;
    // Subtitles only: whether each cue carries the original line, and the translation languages it
    // carries, one line each, in this order.
    bool original = false;
    QStringList targets;

    friend bool operator==(const ExportChoice&, const ExportChoice&) = default;
};

// Where the user chose to export, and as what.
struct ExportDestination {
    QString path;
    ExportChoice choice;

    friend bool operator==(const ExportDestination&, const ExportDestination&) = default;
};

} // namespace vexa
