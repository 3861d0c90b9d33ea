// Subtitle files read back by a real reader (ffmpeg) when the captions hold what a service may send:
// control characters, text that looks like a file's own structure, markup, right-to-left text. The
// reader must find every cue, with its times, and show the words the caption said.
#include "session/SubtitleCues.h"
#include "session/SubtitleFile.h"

#include "FfmpegSubtitles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vexa {
namespace {

using test::ReadCue;

constexpr QChar rightToLeftMark(0x200F);
constexpr QChar wordJoiner(0x2060);

struct HostileCaption {
    const char* name;
    QString text;
    // What a reader shows of it.
    QString shown;
    // SubRip readers interpret markup: only the cues and their times are compared.
    bool subRipMarkup = false;
};

const HostileCaption hostileCaptions[] = {
    {"NUL", QStringLiteral("before") + QChar(0) + QStringLiteral("after"), "beforeafter"},
    {"control characters",
     QStringLiteral("bell\a escape\x1b[31m red\x7f del") + QChar(0x85) + QStringLiteral("next") + QChar(0x9b) +
         QStringLiteral("2J\x01\ttab"),
     "bell escape[31m red del next2J\ttab"},
    {"a SubRip timing line", "00:00:09,000 --> 00:00:10,000", "00:00:09,000 --> 00:00:10,000"},
    {"a WebVTT timing line", "00:09.000-->00:10.000 align:start", "00:09.000-->00:10.000 align:start"},
    {"a cue number and a timing line", "7\n00:00:09,000 --> 00:00:10,000\n\nnext cue",
     "7 00:00:09,000 --> 00:00:10,000 next cue"},
    {"a blank line made of control characters", QStringLiteral("first\n\a\r\nsecond"), "first second"},
    {"markup", R"(<i>slanted</i> <font color="red">red</font> {\an8}top &amp; <b>)",
     R"(<i>slanted</i> <font color="red">red</font> {\an8}top &amp; <b>)", true},
    {"right-to-left text", "مرحبا بكم", QString(rightToLeftMark) + "مرحبا بكم" + rightToLeftMark},
};

void PrintTo(const HostileCaption& caption, std::ostream* out)
{
    *out << caption.name;
}

class SubtitleReaders : public ::testing::TestWithParam<HostileCaption> {};

// Five lines, two seconds apart; the third holds the caption.
TEST_P(SubtitleReaders, FindEveryCueAndShowTheCaption)
{
    const HostileCaption& hostile = GetParam();
    CaptionTimingRecord record(100, 0.0);
    for (int i = 0; i < 5; ++i) {
        record.recordOriginal(i, i == 2 ? hostile.text : "line " + QString::number(i), true, 2.0 * i + 1);
    }
    const QList<SubtitleCues::Cue> cues = SubtitleCues::build(record, true, {});
    ASSERT_EQ(cues.size(), 5);

    QTemporaryDir dir;
    QStringList paths;
    for (const SubtitleFile::Format format : {SubtitleFile::Format::subRip, SubtitleFile::Format::webVtt}) {
        paths.append(dir.filePath("captions." + SubtitleFile::suffix(format)));
        QFile file(paths.back());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(SubtitleFile::render(cues, format));
    }
    const std::vector<std::vector<ReadCue>> read = test::readWithFfmpeg(paths);
    ASSERT_EQ(read.size(), 2U);
    for (std::size_t file = 0; file < read.size(); ++file) {
        const bool subRip = file == 0;
        SCOPED_TRACE(paths[qsizetype(file)].toStdString());
        ASSERT_EQ(read[file].size(), 5U);
        for (std::size_t i = 0; i < 5; ++i) {
            const ReadCue& cue = read[file][i];
            EXPECT_EQ(cue.start, cues[qsizetype(i)].start);
            EXPECT_EQ(cue.end, cues[qsizetype(i)].end);
            if (i != 2) {
                EXPECT_EQ(cue.lines, QStringList{"line " + QString::number(i)});
            } else if (!(subRip && hostile.subRipMarkup)) {
                // The word joiners that keep an arrow from reading as a timing are invisible; ffmpeg's
                // SubRip output marks a brace that is text, not markup, with a backslash.
                const QString shown = cue.lines.join(u'\n').remove(wordJoiner).replace(QStringLiteral("\\{"), "{");
                EXPECT_EQ(shown.toStdString(), hostile.shown.toStdString());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Captions, SubtitleReaders, ::testing::ValuesIn(hostileCaptions), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.name; *c != 0; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
    }
    return name;
});

} // namespace
} // namespace vexa
