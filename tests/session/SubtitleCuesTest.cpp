#include "session/SubtitleCues.h"

#include <gtest/gtest.h>

#include <cctype>

#include <vector>

namespace vexa {
namespace {

using Cue = SubtitleCues::Cue;

// One original line as the service delivered it: first seen at `appeared`, last changed (for a
// final line: made final) at `settled`, in seconds since the session became ready.
struct Spoken {
    double appeared;
    double settled;
    bool final = true;
};

struct TimingCase {
    const char* name;
    std::vector<Spoken> lines;
    // Expected (start, end) per cue, in milliseconds.
    std::vector<std::pair<qint64, qint64>> cues;
};

const TimingCase timingCases[] = {
    {"continuous speech: the next line replaces the last", {{0.4, 2.3}, {3.1, 4.0}}, {{400, 3100}, {3100, 6000}}},
    {"a pause clears the screen after the hold", {{1.0, 2.0}, {10.0, 11.0}}, {{1000, 4000}, {10000, 13000}}},
    {"the next line appeared before this one became final", {{1.0, 5.0}, {3.0, 6.0}}, {{1000, 3000}, {3000, 8000}}},
    {"a line that never became final holds after its last change", {{1.0, 1.5, false}}, {{1000, 3500}}},
    {"short lines last the minimum and push the next ones later",
     {{9.0, 9.0}, {9.4, 9.4}, {9.6, 9.6}},
     {{9000, 9700}, {9700, 10400}, {10400, 11600}}},
    {"a line delivered late never makes times go backwards", {{5.0, 5.5}, {2.0, 2.5}}, {{5000, 5700}, {5700, 6400}}},
};

class SubtitleCueTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(SubtitleCueTiming, FollowsTheRules)
{
    const TimingCase& timing = GetParam();
    CaptionTimingRecord record(100, 0.0);
    qint64 sequence = 0;
    for (const Spoken& line : timing.lines) {
        record.recordOriginal(sequence, "partial", false, line.appeared);
        record.recordOriginal(sequence, "line " + QString::number(sequence), line.final, line.settled);
        ++sequence;
    }
    const QList<Cue> cues = SubtitleCues::build(record, true, {});
    std::vector<std::pair<qint64, qint64>> times;
    qint64 previousEnd = 0;
    for (const Cue& cue : cues) {
        times.emplace_back(cue.start, cue.end);
        EXPECT_GE(cue.start, previousEnd) << "overlaps the cue before";
        EXPECT_GE(cue.end - cue.start, SubtitleCues::minimumDurationMilliseconds);
        previousEnd = cue.end;
    }
    EXPECT_EQ(times, timing.cues);
    // The final text, not the first guess.
    EXPECT_EQ(cues.front().lines, (QList<Cue::Line>{{"line 0", false}}));
}

INSTANTIATE_TEST_SUITE_P(Rules, SubtitleCueTiming, ::testing::ValuesIn(timingCases), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += *c;
        }
    }
    return name;
});

TEST(SubtitleCues, CarryTheChosenLanguagesInOrderTimedByTheirOriginalLine)
{
    CaptionTimingRecord record(100, 0.0);
    record.recordOriginal(0, "Hello.", true, 1.0);
    record.recordTranslation(0, "ar", "مرحبا.", 1.5);
    record.recordTranslation(0, "de", "Hallo.", 1.8);
    record.recordOriginal(1, "Only German.", true, 4.0);
    record.recordTranslation(1, "de", "Nur Deutsch.", 4.5);
    // A line known only from its Arabic translation is timed by when that arrived.
    record.recordTranslation(2, "ar", "عربي فقط", 20.0);
    record.recordOriginal(3, "Only the original.\nOn two lines.", true, 30.0);
    record.recordOriginal(4, " \n ", true, 40.0);

    EXPECT_EQ(SubtitleCues::build(record, true, {"de", "ar"}),
              (QList<Cue>{
                  {1000, 3000, {{"Hello.", false}, {"Hallo.", false}, {"مرحبا.", true}}},
                  {4000, 6000, {{"Only German.", false}, {"Nur Deutsch.", false}}},
                  {20000, 22000, {{"عربي فقط", true}}},
                  {30000, 32000, {{"Only the original. On two lines.", false}}},
              }));
    // One language alone: the next cue is the next line that has it.
    EXPECT_EQ(SubtitleCues::build(record, false, {"ar"}),
              (QList<Cue>{{1000, 3000, {{"مرحبا.", true}}}, {20000, 22000, {{"عربي فقط", true}}}}));
    EXPECT_EQ(SubtitleCues::build(record, true, {}).size(), 3);
    // An original that reads right to left is marked so as well.
    record.recordOriginal(5, "نص أصلي", true, 50.0);
    EXPECT_EQ(SubtitleCues::build(record, true, {}).back().lines, (QList<Cue::Line>{{"نص أصلي", true}}));
    EXPECT_TRUE(SubtitleCues::build(record, false, {"fr"}).isEmpty());
}

TEST(SubtitleCues, MakeEveryCaptionOneLine)
{
    EXPECT_EQ(SubtitleCues::singleLine("  a\r\nb\n\nc\u2028d\te  "), "a b c d\te");
    EXPECT_EQ(SubtitleCues::singleLine("\n\r\n"), "");
    // Control characters other than tab go, before the line breaks are joined and the ends trimmed.
    EXPECT_EQ(SubtitleCues::singleLine(QString("a") + QChar(0) + "b\a\x1b[1m\x7f" + QChar(0x9b) + "c"), "ab[1mc");
    EXPECT_EQ(SubtitleCues::singleLine("a\n\x01\nb"), "a b");
    EXPECT_EQ(SubtitleCues::singleLine(QString("\x01 \x02") + QChar(0)), "");
}

} // namespace
} // namespace vexa
