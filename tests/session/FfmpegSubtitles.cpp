/*
 * Runs ffmpeg once over several subtitle files, has it write each one as SubRip into a temporary
 * folder, and parses those files back into ReadCue values, one list per input in input order.
 * PrintTo lets GoogleTest print cues in its failure messages.
 */
#include "FfmpegSubtitles.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vexa::test {
namespace {

// Adds up the four captures starting at `first` as hours, minutes, seconds and milliseconds;
// 1:02:03,004 gives 3,600,000 + 120,000 + 3,000 + 4 = 3,723,004.
qint64 milliseconds(const QRegularExpressionMatch& match, int first)
{
    return match.captured(first).toLongLong() * 3'600'000 + match.captured(first + 1).toLongLong() * 60'000 +
           match.captured(first + 2).toLongLong() * 1000 + match.captured(first + 3).toLongLong();
}

} // namespace

void PrintTo(const ReadCue& cue, std::ostream* out)
{
    *out << cue.start << "-" << cue.end << " " << cue.lines.join(" | ").toStdString();
}

std::vector<std::vector<ReadCue>> readWithFfmpeg(const QStringList& paths)
{
    QTemporaryDir outputs;
    QStringList arguments{"-v", "error"};
    for (const QString& path : paths) {
        arguments << "-i" << path;
    }
    for (qsizetype i = 0; i < paths.size(); ++i) {
        // "-map i" sends input i to an output file named i, forced to the srt format.
        arguments << "-map" << QString::number(i) << "-f"
                  << "srt" << outputs.filePath(QString::number(i));
    }
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    // No timeout is set: the wait lasts as long as ffmpeg runs.
    const bool finished = ffmpeg.waitForFinished(-1);
    EXPECT_TRUE(finished && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0)
        << "ffmpeg (scripts/install-deps installs it) could not read the files: " << ffmpeg.errorString().toStdString()
        << ffmpeg.readAllStandardError().toStdString();

    static const QRegularExpression timing(
        QStringLiteral(R"(^(\d+):(\d\d):(\d\d),(\d\d\d) --> (\d+):(\d\d):(\d\d),(\d\d\d)$)"));
    std::vector<std::vector<ReadCue>> files;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        std::vector<ReadCue> cues;
        QFile file(outputs.filePath(QString::number(i)));
        const QString output =
            QString::fromUtf8(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()).remove(u'\r');
        for (const QString& block : output.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
            const QStringList lines = block.split(u'\n', Qt::SkipEmptyParts);
            // A SubRip block is a counter line, then the timing line, then the text lines;
            // value(1) gives an empty string for a one-line block, which the pattern does not
            // match.
            const QRegularExpressionMatch match = timing.match(lines.value(1));
            EXPECT_TRUE(lines.size() >= 3 && match.hasMatch()) << paths[i].toStdString() << ": " << block.toStdString();
            // A malformed block fails the test and is left out, so the remaining cues can still be
            // compared.
            if (lines.size() >= 3 && match.hasMatch()) {
                cues.push_back({milliseconds(match, 1), milliseconds(match, 5), lines.mid(2)});
            }
        }
        files.push_back(std::move(cues));
    }
    return files;
}

} // namespace vexa::test
