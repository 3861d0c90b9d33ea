/*
 * Tests OriginalCaptionContext, a bounded window of caption lines keyed by increasing sequence
 * numbers. `accept(sequence, text, final)` revises the newest line, adds a newer one, or withdraws
 * it when given an empty string, and returns whether the window changed. Older sequences, blank
 * text and changes to a final line are refused. The window is held to `maximumSegments` lines and
 * `maximumCharacters` clusters by cutting the oldest text behind an ellipsis or dropping it, and
 * `prunedThroughSequence` records the highest removed sequence. `snapshot` gives the current line,
 * the text before it and both joined by single spaces.
 */
#include "captions/OriginalCaptionContext.h"

#include <QRandomGenerator>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <vector>

using vexa::OriginalCaptionContext;
using Snapshot = OriginalCaptionContext::Snapshot;

namespace {

const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
const QString thumbsUp = QStringLiteral("\U0001F44D\U0001F3FD");

// Independent cluster count used to check `retainedCharacterCount` and each segment's stored
// `characters`.
qsizetype clusters(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

// Sequences of the retained segments in window order, oldest first.
std::vector<qint64> sequences(const OriginalCaptionContext& context)
{
    std::vector<qint64> result;
    for (const auto& segment : context.segments()) {
        result.push_back(segment.sequence);
    }
    return result;
}

OriginalCaptionContext sessionContext()
{
    // Bounds of 8 segments and 360 characters, wide enough that no text in the tests using this
    // helper is cut.
    return OriginalCaptionContext(8, 360);
}

TEST(OriginalCaptionContext, EmptyContextHasEmptySnapshot)
{
    const OriginalCaptionContext context = sessionContext();
    EXPECT_EQ(context.snapshot(), Snapshot());
    EXPECT_FALSE(context.snapshot().currentSequence);
    EXPECT_EQ(context.retainedCharacterCount(), 0);
    // Both markers start at -1, below any sequence that can be accepted.
    EXPECT_EQ(context.newestSequence(), -1);
    EXPECT_EQ(context.prunedThroughSequence(), -1);
}

TEST(OriginalCaptionContext, LineIsTrimmedRevisedAndFrozenWhenFinal)
{
    OriginalCaptionContext context = sessionContext();
    // Surrounding whitespace is trimmed before storing. Once the offer with `final` true arrives,
    // later changes and an empty-string withdrawal of sequence 1 return false and leave the text
    // as it was.
    EXPECT_TRUE(context.accept(1, "  Hello  ", false));
    EXPECT_EQ(context.snapshot().current, QStringLiteral("Hello"));
    EXPECT_EQ(context.newestSequence(), 1);

    EXPECT_TRUE(context.accept(1, "Hello world", false));
    EXPECT_TRUE(context.accept(1, "\tHello world.\n", true));
    EXPECT_EQ(context.snapshot(), (Snapshot{"Hello world.", "", "Hello world.", 1, true}));
    EXPECT_FALSE(context.accept(1, "changed", false));
    EXPECT_FALSE(context.accept(1, QString(), false));
    EXPECT_EQ(context.snapshot().current, QStringLiteral("Hello world."));
}

TEST(OriginalCaptionContext, RefusesWhatCannotChangeTheWindow)
{
    OriginalCaptionContext context = sessionContext();
    ASSERT_TRUE(context.accept(1, "Hello", false));
    const struct {
        qint64 sequence;
        QString text;
    } refused[] = {
        {0, "late"},     // not newer than the newest line
        {1, "   "},      // whitespace neither updates nor removes
        {1, "\u3000\n"}, // ideographic space and a line feed are whitespace too
        {2, "   "},      // a new line needs text
        {2, QString()},  // withdrawal of a line that is not in the window
        {-1, "negative"},
    };
    // Each refused offer must leave the snapshot and both sequence markers exactly as after the
    // first accept, so a refusal has no side effect.
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << c.sequence << " \"" << c.text.toStdString() << "\"");
        EXPECT_FALSE(context.accept(c.sequence, c.text, false));
        EXPECT_EQ(context.snapshot(), (Snapshot{"Hello", "", "Hello", 1, false}));
        EXPECT_EQ(context.newestSequence(), 1);
        EXPECT_EQ(context.prunedThroughSequence(), -1);
    }
}

TEST(OriginalCaptionContext, SnapshotJoinsSegmentsWithOneSpace)
{
    OriginalCaptionContext context = sessionContext();
    ASSERT_TRUE(context.accept(1, "Hello world.", true));
    ASSERT_TRUE(context.accept(2, "How are", false));
    EXPECT_EQ(context.snapshot(), (Snapshot{"How are", "Hello world.", "Hello world. How are", 2, false}));
    // Sequence 4 follows 2: sequences only need to increase, not to be consecutive.
    ASSERT_TRUE(context.accept(4, "you?", true));
    EXPECT_EQ(context.snapshot(), (Snapshot{"you?", "Hello world. How are", "Hello world. How are you?", 4, true}));
    EXPECT_EQ(context.retainedCharacterCount(), clusters(context.snapshot().combined));
    // Skipped line numbers are gone once a newer line has arrived.
    EXPECT_FALSE(context.accept(3, "skipped", false));
}

TEST(OriginalCaptionContext, WithdrawnLineNeverReturns)
{
    OriginalCaptionContext context = sessionContext();
    ASSERT_TRUE(context.accept(1, "Hello", true));
    ASSERT_TRUE(context.accept(2, "How are", false));
    // Whitespace-only text at the current sequence is refused and "How are" stays, while an empty
    // QString withdraws the line. Segment 2 goes, both markers become 2, and so 2 can never come
    // back but 3 can.
    EXPECT_FALSE(context.accept(2, "   ", false));
    EXPECT_EQ(context.snapshot().current, QStringLiteral("How are"));
    EXPECT_TRUE(context.accept(2, QString(), false));
    EXPECT_EQ(sequences(context), std::vector<qint64>{1});
    EXPECT_EQ(context.prunedThroughSequence(), 2);
    EXPECT_EQ(context.newestSequence(), 2);
    EXPECT_FALSE(context.accept(2, "again", false));
    EXPECT_TRUE(context.accept(3, "next", false));
}

TEST(OriginalCaptionContext, KeepsOnlyTheNewestSegments)
{
    OriginalCaptionContext context = sessionContext();
    for (qint64 sequence = 1; sequence <= 9; ++sequence) {
        ASSERT_TRUE(context.accept(sequence, QString::number(sequence), false));
    }
    EXPECT_EQ(sequences(context), (std::vector<qint64>{2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(context.prunedThroughSequence(), 1);
    EXPECT_EQ(context.snapshot().combined, QStringLiteral("2 3 4 5 6 7 8 9"));
}

TEST(OriginalCaptionContext, CutsOldestTextToTheCharacterBound)
{
    const struct {
        std::vector<QString> texts;
        QString combined;
        qint64 prunedThrough;
    } cases[] = {
        {{"abcdef", "ghij"}, "…cdef ghij", -1},
        {{"abc", "defghij"}, "…c defghij", -1},
        // Allowed length 0: the first segment goes.
        {{"ab", "cdefghijk"}, "cdefghijk", 1},
        // Allowed length 1 with a second segment: dropped rather than left as a bare ellipsis.
        {{"abc", "defghijkl"}, "defghijkl", 1},
        {{"abcdefghijklmno"}, "…ghijklmno", -1},
        {{"abc", "de", "fghijk"}, "de fghijk", 1},
        {{"abcd", "de", "fghi"}, "…d de fghi", -1},
        {{"a", "b", "c", "d", "e", "fghijk"}, "d e fghijk", 3},
        {{QStringLiteral("123456789") + family + thumbsUp}, QStringLiteral("…3456789") + family + thumbsUp, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.combined.toStdString());
        // The bound of 10 counts the ellipsis and the joining spaces. For example, "abcdef" and
        // "ghij" join to 6+1+4 = 11 clusters, so the oldest keeps the ellipsis plus "cdef" for
        // exactly 10. In the last case family and thumbsUp each count as one: "…3456789" plus both
        // is 1+7+2 = 10.
        OriginalCaptionContext context(8, 10);
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            ASSERT_TRUE(context.accept(qint64(i) + 1, c.texts[i], false));
        }
        EXPECT_EQ(context.snapshot().combined, c.combined);
        EXPECT_EQ(context.retainedCharacterCount(), clusters(c.combined));
        EXPECT_LE(context.retainedCharacterCount(), 10);
        EXPECT_EQ(context.prunedThroughSequence(), c.prunedThrough);
    }
}

TEST(OriginalCaptionContext, RevisionThatGrowsTheNewestLineCutsTheOldest)
{
    OriginalCaptionContext context(8, 10);
    ASSERT_TRUE(context.accept(1, "abcd", true));
    ASSERT_TRUE(context.accept(2, "ef", false));
    ASSERT_TRUE(context.accept(2, "efghi", false));
    EXPECT_EQ(context.snapshot().combined, QStringLiteral("abcd efghi"));
    ASSERT_TRUE(context.accept(2, "efghijk", false));
    EXPECT_EQ(context.snapshot().combined, QStringLiteral("…d efghijk"));
    // A final segment is still cut at its front by the bound; it only refuses new offers.
    EXPECT_EQ(context.segments().first().final, true);
}

TEST(OriginalCaptionContext, TinyBoundsDoNotHang)
{
    const struct {
        qsizetype maximumCharacters;
        QString combined;
    } cases[] = {{0, "…"}, {1, "…"}, {2, "…j"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maximumCharacters);
        // At bounds 0 and 1 the snapshot holds the ellipsis alone, and at 2 one cluster of text
        // follows it. After "xyz" arrives as a newer line, the current line is cut the same way,
        // to "…" or "…z", and each accept must return.
        OriginalCaptionContext context(8, c.maximumCharacters);
        EXPECT_TRUE(context.accept(1, "abcdefghij", false));
        EXPECT_EQ(context.snapshot().combined, c.combined);
        EXPECT_TRUE(context.accept(2, "xyz", false));
        EXPECT_EQ(context.snapshot().current, c.maximumCharacters < 2 ? QStringLiteral("…") : QStringLiteral("…z"));
    }
}

TEST(OriginalCaptionContext, ResetKeepsBoundsOnly)
{
    OriginalCaptionContext context(3, 50);
    // A withdrawal and a later line set both markers above -1 before the reset. Afterwards they
    // are -1 again, the constructor bounds stay, and sequence 1, below the earlier 5, is accepted.
    ASSERT_TRUE(context.accept(4, "four", false));
    ASSERT_TRUE(context.accept(4, QString(), false));
    ASSERT_TRUE(context.accept(5, "five", false));
    context.reset();
    EXPECT_EQ(context.snapshot(), Snapshot());
    EXPECT_EQ(context.newestSequence(), -1);
    EXPECT_EQ(context.prunedThroughSequence(), -1);
    EXPECT_EQ(context.maximumSegments(), 3);
    EXPECT_EQ(context.maximumCharacters(), 50);
    EXPECT_TRUE(context.accept(1, "one", false));
}

// Whatever arrives, the window stays within its bounds, in order, and only moves forward.
TEST(OriginalCaptionContext, RandomOffersKeepTheWindowBounded)
{
    // The texts cover an empty string (withdrawal), a blank line (refused), multi-code-point
    // clusters, CJK text and a line longer than the largest bound.
    const QString texts[] = {QString(),
                             "   ",
                             "a",
                             "hello there",
                             family + thumbsUp,
                             "你好，世界。",
                             "a somewhat longer line of transcript text"};
    for (quint32 seed = 1; seed <= 40; ++seed) {
        QRandomGenerator random(seed);
        // Each of the 40 seeds picks 1 to 4 segments and 2 to 39 clusters, since `bounded`
        // excludes its upper end. Then 300 offers with sequences from -1 to 39 follow, about one
        // in four of them final.
        OriginalCaptionContext context(random.bounded(1, 5), random.bounded(2, 40));
        for (int step = 0; step < 300; ++step) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
            const qint64 prunedBefore = context.prunedThroughSequence();
            const qint64 newestBefore = context.newestSequence();
            // A copy taken before each offer lets a refused offer be checked to have left the
            // segments untouched.
            const OriginalCaptionContext before = context;
            const bool changed = context.accept(random.bounded(-1, 40), texts[random.bounded(int(std::size(texts)))],
                                                random.bounded(4) == 0);
            if (!changed) {
                ASSERT_EQ(context.segments(), before.segments());
            }
            ASSERT_LE(context.segments().size(), context.maximumSegments());
            ASSERT_LE(context.retainedCharacterCount(), context.maximumCharacters());
            ASSERT_EQ(context.retainedCharacterCount(), clusters(context.snapshot().combined));
            ASSERT_GE(context.prunedThroughSequence(), prunedBefore);
            ASSERT_GE(context.newestSequence(), newestBefore);
            // Each retained segment must be non-empty and its stored count must match the
            // reference. Sequences must strictly increase and none may exceed the newest.
            for (qsizetype i = 0; i < context.segments().size(); ++i) {
                const auto& segment = context.segments()[i];
                ASSERT_FALSE(segment.text.isEmpty());
                ASSERT_EQ(segment.characters, clusters(segment.text));
                ASSERT_LE(segment.sequence, context.newestSequence());
                if (i > 0) {
                    ASSERT_LT(context.segments()[i - 1].sequence, segment.sequence);
                }
            }
        }
    }
}

} // namespace
