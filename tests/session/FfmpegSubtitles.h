#pragma once

#include <QString>
#include <QStringList>

#include <ostream>
#include <vector>

namespace vexa::test {

// A cue as a reader sees it.
struct ReadCue {
    qint64 start = 0;
    qint64 end = 0;
    QStringList lines;

    friend bool operator==(const ReadCue&, const ReadCue&) = default;
};

void PrintTo(const ReadCue& cue, std::ostream* out);

// What ffmpeg understood of each subtitle file, taken from the SubRip it writes for it (the one
// form it writes for both formats, WebVTT entities decoded). One ffmpeg run reads them all; a file
// ffmpeg cannot read fails the test.
std::vector<std::vector<ReadCue>> readWithFfmpeg(const QStringList& paths);

} // namespace vexa::test
