/*
 * Tests GraphemeCount, which counts and cuts text by user-perceived characters (grapheme
 * clusters), against hand-picked cases and against QTextBoundaryFinder as a reference. `of` counts
 * clusters, `lastClusters` returns a text's trailing clusters without splitting one, and
 * `elidedToLast` keeps the end of a text behind `GraphemeCount::ellipsis` within a cluster bound.
 * The cases cover emoji sequences, combining marks, flag pairs, CR/LF and Hangul, and a randomized
 * test checks the counting shortcut below U+0300 against `finderCount`.
 */
#include "captions/GraphemeCount.h"

#include <QRandomGenerator>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

using vexa::GraphemeCount;

namespace {

const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
const QString eAcute = QStringLiteral("e\u0301");
const QString thumbsUp = QStringLiteral("\U0001F44D\U0001F3FD");
const QString japanFlag = QStringLiteral("\U0001F1EF\U0001F1F5");

// Reference count used by the randomized test. Each boundary after the start closes one cluster,
// and `toNextBoundary` returns -1 at the end, so an empty string gives 0.
qsizetype finderCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

TEST(GraphemeCount, CountsUserPerceivedCharacters)
{
    // "a\r\nb" is 3 clusters because CR followed by LF forms one cluster. "a\n\rb" is 4 because LF
    // then CR stay separate, and "\r\n\r\n" is two pairs.
    const struct {
        QString text;
        qsizetype count;
    } cases[] = {
        {QString(), 0},
        {QStringLiteral("Hello"), 5},
        {family, 1},
        {eAcute, 1},
        {thumbsUp, 1},
        {japanFlag, 1},
        {QStringLiteral("a\r\nb"), 3},
        {QStringLiteral("a\n\rb"), 4},
        {QStringLiteral("\r\n\r\n"), 2},
        {QStringLiteral("caf") + eAcute + thumbsUp + family, 6},
        {QStringLiteral("안녕하세요"), 5},
        // Conjoining jamo form one syllable.
        {QStringLiteral("\u1100\u1161\u11A8"), 1},
        {QStringLiteral("你好，世界"), 5},
        {QStringLiteral("\u00E9\u00A9\u00FF"), 3},
    };
    for (const auto& c : cases) {
        // The trace prints the failing text, so a failure inside the loop names its case.
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(GraphemeCount::of(c.text), c.count);
    }
}

TEST(GraphemeCount, LastClustersNeverSplitsACluster)
{
    // `mixed` has six clusters: a, b, family, eAcute, the CR LF pair and thumbsUp. Asking for 2
    // gives CR LF plus thumbsUp, which shows the pair is taken whole. Any count above six returns
    // the whole text, and 0 returns an empty string.
    const QString mixed = QStringLiteral("ab") + family + eAcute + QStringLiteral("\r\n") + thumbsUp;
    const struct {
        QString text;
        qsizetype clusters;
        QString expected;
    } cases[] = {
        {QStringLiteral("abcdefgh"), 4, QStringLiteral("efgh")},
        {QStringLiteral("abc"), 5, QStringLiteral("abc")},
        {QStringLiteral("abc"), 0, QString()},
        {QStringLiteral("ab\r\n"), 1, QStringLiteral("\r\n")},
        {QStringLiteral("ab\r\n"), 2, QStringLiteral("b\r\n")},
        {mixed, 1, thumbsUp},
        {mixed, 2, QStringLiteral("\r\n") + thumbsUp},
        {mixed, 3, eAcute + QStringLiteral("\r\n") + thumbsUp},
        {mixed, 4, family + eAcute + QStringLiteral("\r\n") + thumbsUp},
        {mixed, 6, mixed},
        {mixed, 60, mixed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " / " + std::to_string(c.clusters));
        EXPECT_EQ(GraphemeCount::lastClusters(c.text, c.clusters), c.expected);
    }
}

TEST(GraphemeCount, ElidedToLastKeepsTheEndBehindAnEllipsis)
{
    // The text has five clusters and the ellipsis uses one place of the bound. Bound 2 keeps
    // thumbsUp, bound 4 keeps c, family and thumbsUp, and bounds 0 and 1 leave the ellipsis alone.
    const QString text = QStringLiteral("abc") + family + thumbsUp;
    EXPECT_EQ(GraphemeCount::elidedToLast(text, 0), QStringLiteral("…"));
    EXPECT_EQ(GraphemeCount::elidedToLast(text, 1), QStringLiteral("…"));
    EXPECT_EQ(GraphemeCount::elidedToLast(text, 2), QStringLiteral("…") + thumbsUp);
    EXPECT_EQ(GraphemeCount::elidedToLast(text, 4), QStringLiteral("…c") + family + thumbsUp);
}

// The end is cut where the whole text has a boundary, but the result is counted on its own: a
// vowel sign that joins the symbol before it there stands alone behind the ellipsis.
TEST(GraphemeCount, ElidedTextFitsItsBoundWhenCountedOnItsOwn)
{
    const char16_t symbols[] = {0x22B5, 0x00A9, 0x2603, u'+'};
    const char16_t marks[] = {0x0AE2, 0x093F, 0x0E31, 0x0A81, 0x0301};
    // Every symbol–mark pair is tried at bounds 2 and 3. The loop checks the bound, the leading
    // ellipsis and that the rest is a suffix of the text, and the two exact cases below fix
    // specific outputs.
    for (char16_t symbol : symbols) {
        for (char16_t mark : marks) {
            const QString text = QStringLiteral("\u56F8") + QChar(symbol) + QChar(mark);
            for (qsizetype maximum = 2; maximum <= 3; ++maximum) {
                SCOPED_TRACE(testing::Message() << std::hex << int(symbol) << " " << int(mark) << " " << maximum);
                const QString elided = GraphemeCount::elidedToLast(text, maximum);
                EXPECT_LE(GraphemeCount::of(elided), maximum);
                EXPECT_TRUE(elided.startsWith(GraphemeCount::ellipsis));
                // Whatever is kept is the end of the text.
                EXPECT_TRUE(text.endsWith(elided.mid(1)));
            }
        }
    }
    // At bound 2 the first case keeps only the final mark after the ellipsis. The second keeps e
    // with its combining acute as a single cluster.
    EXPECT_EQ(GraphemeCount::elidedToLast(QStringLiteral("\u56F8\u22B5\u0AE2"), 2), QStringLiteral("…\u0AE2"));
    EXPECT_EQ(GraphemeCount::elidedToLast(QStringLiteral("\u56F8e\u0301"), 2), QStringLiteral("…e\u0301"));
}

// The counting shortcut for text below U+0300 must agree with the boundary finder everywhere,
// including control characters, CR/LF runs and the first combining marks just above the range.
TEST(GraphemeCount, ShortcutAgreesWithTheBoundaryFinder)
{
    // A fixed seed makes all 3000 texts the same on every run, so the traced round number
    // reproduces a failure.
    QRandomGenerator random(20261216);
    // CR and LF are listed twice each, so they are drawn more often and CR/LF runs are common.
    const char16_t extras[] = {u'\r', u'\n', u'\r', u'\n', 0x0300, 0x0301, 0x200D, 0x00A9, 0x00AD, 0x3099};
    for (int round = 0; round < 3000; ++round) {
        QString text;
        const int length = random.bounded(12);
        for (int i = 0; i < length; ++i) {
            if (random.bounded(3) == 0) {
                text += QChar(extras[random.bounded(int(std::size(extras)))]);
            } else {
                // Two draws in three come from below U+0300, the range the counting shortcut
                // handles itself.
                text += QChar(char16_t(random.bounded(0x300)));
            }
        }
        SCOPED_TRACE(round);
        const qsizetype count = finderCount(text);
        ASSERT_EQ(GraphemeCount::of(text), count);
        // For every n from 0 to the full count, the tail must be a suffix of the text and hold
        // exactly n clusters by the finder. ASSERT stops the round at the first mismatch.
        for (qsizetype n = 0; n <= count; ++n) {
            const QString tail = GraphemeCount::lastClusters(text, n);
            ASSERT_TRUE(text.endsWith(tail));
            ASSERT_EQ(finderCount(tail), n);
        }
    }
}

} // namespace
