#include "captions/CaptionTimingRecord.h"

#include <gtest/gtest.h>

#include <vector>

using vexa::CaptionTimingRecord;
using Line = CaptionTimingRecord::Line;
using Translation = CaptionTimingRecord::Translation;

namespace {

std::vector<qint64> sequences(const CaptionTimingRecord& record)
{
    std::vector<qint64> result;
    for (const Line& line : record.lines()) {
        result.push_back(line.sequence);
    }
    return result;
}

TEST(CaptionTimingRecord, KeepsWhenTheOriginalAppearedAndSettledAndWhenEachTranslationArrived)
{
    CaptionTimingRecord record(10, 100.0);
    record.recordOriginal(0, "Hel", false, 100.5);
    record.recordOriginal(0, "Hello there", false, 100.9);
    record.recordOriginal(0, "Hello there.", true, 101.2504);
    record.recordTranslation(0, "de", "Hallo", 101.5);
    record.recordTranslation(0, "ar", "مرحبا", 101.7);
    record.recordTranslation(0, "de", "Hallo da.", 102.0);
    // A time before the start counts as the start.
    record.recordOriginal(1, "Early", false, 99.0);

    ASSERT_EQ(record.lines().size(), 2u);
    const Line& line = record.lines()[0];
    EXPECT_EQ(line.text(), "Hello there.");
    EXPECT_EQ(line.appeared, 500);
    EXPECT_EQ(line.changed, 1250);
    EXPECT_TRUE(line.final);
    // The newest text of each language, in the order the languages first arrived.
    EXPECT_EQ(record.targets(), (QStringList{"de", "ar"}));
    EXPECT_EQ(line.translations(), (CaptionTimingRecord::Translations{{0, "Hallo da.", 2000}, {1, "مرحبا", 1700}}));
    EXPECT_EQ(line.translation(record.targetIndex(u"ar"))->text, "مرحبا");
    EXPECT_EQ(record.targetIndex(u"fr"), -1);
    EXPECT_FALSE(line.translation(-1));
    EXPECT_EQ(record.lines()[1].appeared, 0);

    // A new session counts from its own start and remembers nothing of the last.
    record.reset(200.0);
    EXPECT_TRUE(record.lines().empty());
    EXPECT_TRUE(record.targets().isEmpty());
    record.recordOriginal(0, "Again", true, 200.25);
    EXPECT_EQ(record.lines()[0].appeared, 250);
}

TEST(CaptionTimingRecord, WithdrawnTextsLeaveTheRestAndALineWithoutTextIsForgotten)
{
    CaptionTimingRecord record(10, 0.0);
    record.recordOriginal(3, "Three", true, 1.0);
    record.recordTranslation(3, "de", "Drei", 2.0);
    record.recordTranslation(3, "ar", "ثلاثة", 2.5);

    record.withdrawTranslation(3, "ar");
    ASSERT_EQ(record.lines().size(), 1u);
    EXPECT_EQ(record.lines()[0].translations(), (CaptionTimingRecord::Translations{{0, "Drei", 2000}}));

    // Without its original the line is still known through its translation.
    record.withdrawOriginal(3);
    ASSERT_EQ(record.lines().size(), 1u);
    EXPECT_TRUE(record.lines()[0].text().isEmpty());
    EXPECT_FALSE(record.lines()[0].hasText());
    EXPECT_FALSE(record.lines()[0].final);

    // An original that comes back appeared when it came back.
    record.recordOriginal(3, "Three again", false, 4.0);
    EXPECT_EQ(record.lines()[0].appeared, 4000);
    record.withdrawOriginal(3);
    record.withdrawTranslation(3, "de");
    EXPECT_TRUE(record.lines().empty());

    // A translation may arrive for a line whose original is not known; an empty text withdraws.
    record.recordTranslation(7, "de", "Sieben", 5.0);
    record.recordOriginal(5, "", false, 5.5);
    record.recordTranslation(6, "de", "", 5.5);
    EXPECT_EQ(sequences(record), std::vector<qint64>{7});
}

TEST(CaptionTimingRecord, EveryTextComesBackAsRecordedThroughRevisionsAndWithdrawals)
{
    // Each step changes one text of line 0; after it the line must read exactly as expected.
    struct Step {
        const char* target; // nullptr: the original
        QString text;       // empty: withdrawn
        QString original;
        CaptionTimingRecord::Translations translations;
    };
    const QString emoji = QStringLiteral("Party 🎉 time");
    const QString japanese = QStringLiteral("今日は会議です。");
    const QString longText = QString(3000, QChar(u'é'));
    const std::vector<Step> steps = {
        {"de", "Hallo", {}, {{0, "Hallo", 1000}}},
        // An original arriving after a translation still comes first, and translations keep their order.
        {nullptr, "Hello", "Hello", {{0, "Hallo", 1000}}},
        {"ja", japanese, "Hello", {{0, "Hallo", 1000}, {1, japanese, 3000}}},
        {nullptr, emoji, emoji, {{0, "Hallo", 1000}, {1, japanese, 3000}}},
        {"de", longText, emoji, {{0, longText, 5000}, {1, japanese, 3000}}},
        {"de", "", emoji, {{1, japanese, 3000}}},
        {nullptr, "", {}, {{1, japanese, 3000}}},
        // A language that comes back counts as arriving last.
        {"de", "Wieder", {}, {{1, japanese, 3000}, {0, "Wieder", 8000}}},
        {nullptr, "A\nB", "A\nB", {{1, japanese, 3000}, {0, "Wieder", 8000}}},
    };
    CaptionTimingRecord record(10, 0.0);
    double at = 0;
    for (const Step& step : steps) {
        at += 1.0;
        if (!step.target) {
            record.recordOriginal(0, step.text, false, at);
        } else {
            record.recordTranslation(0, step.target, step.text, at);
        }
        SCOPED_TRACE(step.text.left(20).toStdString());
        ASSERT_EQ(record.lines().size(), 1u);
        const Line& line = record.lines()[0];
        EXPECT_EQ(line.text(), step.original);
        EXPECT_EQ(line.hasText(), !step.original.isEmpty());
        EXPECT_EQ(line.translations(), step.translations);
        for (const Translation& translation : step.translations) {
            EXPECT_EQ(line.translation(translation.target), translation);
        }
    }
}

TEST(CaptionTimingRecord, KeepsAtMostItsBoundOfLinesForgettingTheOldestNumbersForGood)
{
    CaptionTimingRecord record(3, 0.0);
    for (qint64 sequence : {2, 4, 6}) {
        record.recordOriginal(sequence, "line", true, 1.0);
    }
    // Out of order but newer than the oldest: the oldest goes.
    record.recordOriginal(5, "five", true, 2.0);
    EXPECT_EQ(sequences(record), (std::vector<qint64>{4, 5, 6}));
    EXPECT_EQ(record.prunedThroughSequence(), 2);

    // Older than every kept line while full: gone at once, and its number with it.
    record.recordTranslation(3, "de", "drei", 3.0);
    EXPECT_EQ(sequences(record), (std::vector<qint64>{4, 5, 6}));
    EXPECT_EQ(record.prunedThroughSequence(), 3);

    // Nothing at or below a forgotten number comes back, but the kept lines still change.
    record.withdrawOriginal(4);
    record.recordOriginal(1, "one", true, 4.0);
    record.recordOriginal(3, "three", true, 4.0);
    EXPECT_EQ(sequences(record), (std::vector<qint64>{5, 6}));
    record.recordTranslation(5, "de", "fünf", 5.0);
    EXPECT_EQ(record.lines()[0].translations().size(), 1);
    record.recordOriginal(9, "nine", false, 6.0);
    EXPECT_EQ(sequences(record), (std::vector<qint64>{5, 6, 9}));
}

} // namespace
