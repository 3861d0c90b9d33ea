/*
 * Checks SubtitleFile's timestamp formatting and its rendering of cue lists into SubRip and WebVTT
 * bytes, comparing against whole expected files. The shared cues include markup characters and a
 * line flagged true, which the expected output wraps in U+200F marks in both formats.
 */
#include "session/SubtitleFile.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

using Format = SubtitleFile::Format;
using Cue = SubtitleCues::Cue;

TEST(SubtitleFile, TimestampsInEachFormat)
{
    // Each row traced: 3'723'004 ms is 1 h, 2 min, 3 s and 4 ms, so it gives 01:02:03 plus ,004 or
    // .004; hours grow past two digits (360'000'000 ms gives 100), and a negative time clamps to
    // zero.
    const struct {
        qint64 milliseconds;
        const char* subRip;
        const char* webVtt;
    } cases[] = {
        {0, "00:00:00,000", "00:00:00.000"},
        {3'723'004, "01:02:03,004", "01:02:03.004"},
        {359'999'999, "99:59:59,999", "99:59:59.999"},
        {360'000'000, "100:00:00,000", "100:00:00.000"},
        {-5, "00:00:00,000", "00:00:00.000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SubtitleFile::timestamp(c.milliseconds, Format::subRip), c.subRip) << c.milliseconds;
        EXPECT_EQ(SubtitleFile::timestamp(c.milliseconds, Format::webVtt), c.webVtt) << c.milliseconds;
    }
}

// Two cues where the first ends at 3100 ms, the same moment the second starts; each text line
// pairs its string with a flag, and only the right-to-left line has it set.
const QList<Cue> cues{
    {400, 3100, {{"Q&A: <b>bold</b> 3 > 2", false}, {"سؤال وجواب.", true}}},
    {3100, 6000, {{"Next", false}}},
};

TEST(SubtitleFile, SubRipNumbersCuesAndTakesTextAsItIs)
{
    // SubRip numbers cues from 1, puts a blank line between them, uses a comma before the
    // milliseconds and leaves markup exactly as given.
    EXPECT_EQ(SubtitleFile::render(cues, Format::subRip),
              QString("1\n00:00:00,400 --> 00:00:03,100\nQ&A: <b>bold</b> 3 > 2\n\u200Fسؤال وجواب.\u200F\n"
                      "\n"
                      "2\n00:00:03,100 --> 00:00:06,000\nNext\n")
                  .toUtf8());
}

TEST(SubtitleFile, SubRipTextNeverReadsAsATiming)
{
    // A text line that looks like a cue timing. SubRip keeps it but puts U+2060 between the dashes
    // and the > of every arrow, so a reader cannot take it for a timing line; WebVTT escapes the >
    // instead.
    const QList<Cue> timing{{0, 1000, {{"00:00:09,000 --> 00:00:10,000 and --->", false}}}};
    EXPECT_EQ(
        SubtitleFile::render(timing, Format::subRip),
        QString("1\n00:00:00,000 --> 00:00:01,000\n00:00:09,000 --\u2060> 00:00:10,000 and ---\u2060>\n").toUtf8());
    EXPECT_EQ(SubtitleFile::render(timing, Format::webVtt),
              QByteArray("WEBVTT\n\n00:00:00.000 --> 00:00:01.000\n00:00:09,000 --&gt; 00:00:10,000 and ---&gt;\n"));
}

TEST(SubtitleFile, WebVttEscapesMarkupCharacters)
{
    // WebVTT opens with its header and a blank line, does not number cues, uses a dot before the
    // milliseconds and turns &, < and > into entities.
    EXPECT_EQ(SubtitleFile::render(cues, Format::webVtt),
              QString("WEBVTT\n"
                      "\n"
                      "00:00:00.400 --> 00:00:03.100\nQ&amp;A: &lt;b&gt;bold&lt;/b&gt; 3 &gt; 2\n\u200Fسؤال وجواب.\u200F\n"
                      "\n"
                      "00:00:03.100 --> 00:00:06.000\nNext\n")
                  .toUtf8());
}

} // namespace
} // namespace vexa
