/*
 * Tests the translation history that decides, for each translation result or failure keyed by
 * target and sequence, whether the caller's list of lines should rewrite, append or remove a line,
 * or stay as it is. HistoryList plays the caller: it applies every returned edit to its own
 * QStringList and trims the oldest lines down to the history's limit, so the history's rows and
 * the list's lines must stay in step. The tests cover revisions, finality, failures, withdrawals,
 * pruning at the limit, reset and Key hashing, and a seeded random run checks the shared
 * invariants after every step.
 */
#include "captions/CompleteTranslationHistory.h"

#include <QRandomGenerator>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

using vexa::CompleteTranslationHistory;
using Entry = CompleteTranslationHistory::Entry;
using Key = CompleteTranslationHistory::Key;
using Kind = CompleteTranslationHistory::LineEdit::Kind;
using Translation = CompleteTranslationHistory::Translation;

namespace {

// The session model's side: its list of history lines, edited the way the history says.
struct HistoryList {
    // The history is built with the same limit that trim reads back through history.limit(), so
    // both sides drop rows at the same count.
    explicit HistoryList(qsizetype limit) : history(limit) {}

    CompleteTranslationHistory history;
    QStringList lines;

    // Registers a row with no key, so the history's rows keep mirroring every line, including
    // lines that are not translations.
    void appendOwnLine(const QString& line)
    {
        history.appendRow(std::nullopt);
        lines.append(line);
        trim();
    }

    // Forwards to apply and mirrors the returned edit on the list. The kind is returned so the
    // tests can assert which edit the history chose.
    Kind translate(const QString& target, qint64 sequence, qint64 revision, const QString& text, bool final)
    {
        const auto edit = history.apply(target, sequence, revision, text, final);
        switch (edit.kind) {
        case Kind::rewrite:
            // A rewrite index at or beyond the list's end leaves the list untouched.
            if (edit.index < lines.size()) {
                lines[edit.index] = edit.line;
            }
            break;
        // Appending can push the list past its limit, so trim drops the oldest line, just as the
        // history drops its oldest row.
        case Kind::append:
            lines.append(edit.line);
            trim();
            break;
        case Kind::remove:
            if (edit.index < lines.size()) {
                lines.removeAt(edit.index);
            }
            break;
        // None and ignored leave the list as it is, though none may still change the entry, as
        // when the same revision only becomes final.
        case Kind::ignored:
        case Kind::none:
            break;
        }
        return edit.kind;
    }

    void trim()
    {
        // Drops lines from the front until the size is within the limit. With limit 2 and lines
        // "[en] seven", "a", "b", only "[en] seven" goes.
        while (lines.size() > history.limit()) {
            lines.removeFirst();
        }
    }
};

// Collects each row's position in row order, so tests can compare the row layout as one vector.
std::vector<qint64> positions(const CompleteTranslationHistory& history)
{
    std::vector<qint64> result;
    for (const auto& row : history.rows()) {
        result.push_back(row.position);
    }
    return result;
}

TEST(CompleteTranslationHistory, RevisedTranslationRewritesItsLineAndWithdrawnOneComesBackAtTheEnd)
{
    HistoryList list(10000);
    const Key key{"en", 1};
    EXPECT_EQ(list.translate("en", 1, 0, "Hi", true), Kind::append);
    EXPECT_EQ(list.lines, QStringList{"[en] Hi"});
    EXPECT_EQ(list.history.entry(key), (Entry{0, 0, true, "Hi", true}));

    list.appendOwnLine("transcript line");
    // A newer revision rewrites the line at position 0 in place, even though the transcript line
    // now follows it.
    EXPECT_EQ(list.translate("en", 1, 1, "Hello", false), Kind::rewrite);
    EXPECT_EQ(list.lines, (QStringList{"[en] Hello", "transcript line"}));
    EXPECT_EQ(list.history.entry(key), (Entry{0, 1, false, "Hello", true}));

    // The same revision only becomes final; the line is not rewritten.
    EXPECT_EQ(list.translate("en", 1, 1, "Hello!", true), Kind::none);
    EXPECT_EQ(list.lines, (QStringList{"[en] Hello", "transcript line"}));
    EXPECT_EQ(list.history.entry(key), (Entry{0, 1, true, "Hello", true}));
    // Once that revision is final, repeating it is ignored, and so is any older revision.
    EXPECT_EQ(list.translate("en", 1, 1, "Hello!", true), Kind::ignored);
    EXPECT_EQ(list.translate("en", 1, 0, "Old", true), Kind::ignored);

    // Empty text at a newer revision removes the line, clears the entry's position and lists the
    // key as withdrawn.
    EXPECT_EQ(list.translate("en", 1, 2, QString(), false), Kind::remove);
    EXPECT_EQ(list.lines, QStringList{"transcript line"});
    EXPECT_EQ(list.history.entry(key), (Entry{std::nullopt, 2, false, QString(), true}));
    EXPECT_EQ(list.history.withdrawnKeys(), QList<Key>({key}));
    EXPECT_EQ(list.translate("en", 1, 2, QString(), true), Kind::none);
    EXPECT_EQ(list.translate("en", 1, 2, "same revision", true), Kind::ignored);

    // A later revision with text appends at the next free position, 2, because positions 0 and 1
    // are taken. The row at position 0 was removed, so the rows read {1, 2}.
    EXPECT_EQ(list.translate("en", 1, 3, "Back", false), Kind::append);
    EXPECT_EQ(list.lines, (QStringList{"transcript line", "[en] Back"}));
    EXPECT_TRUE(list.history.withdrawnKeys().isEmpty());
    EXPECT_EQ(list.history.entry(key)->position, 2);
    EXPECT_EQ(positions(list.history), (std::vector<qint64>{1, 2}));
}

// A negative sequence or revision is refused by both apply and recordFailure, and nothing is
// stored.
TEST(CompleteTranslationHistory, RefusesNegativeNumbers)
{
    HistoryList list(10);
    EXPECT_EQ(list.translate("en", -1, 0, "x", false), Kind::ignored);
    EXPECT_EQ(list.translate("en", 1, -1, "x", false), Kind::ignored);
    EXPECT_FALSE(list.history.recordFailure("en", -1, 0));
    EXPECT_FALSE(list.history.recordFailure("en", 1, -1));
    EXPECT_TRUE(list.history.entries().empty());
    EXPECT_TRUE(list.lines.isEmpty());
}

// A failure before any result creates a hidden entry at revision 0 whose last flag is false.
// Repeating that failure still lists the key only once.
TEST(CompleteTranslationHistory, FailureBeforeAnyResultLetsTheSameRevisionThrough)
{
    HistoryList list(10000);
    list.appendOwnLine("transcript");
    EXPECT_TRUE(list.history.recordFailure("en", 2, 0));
    EXPECT_EQ(list.history.entry({"en", 2}), (Entry{std::nullopt, 0, false, QString(), false}));
    EXPECT_EQ(list.history.withdrawnKeys(), (QList<Key>{{"en", 2}}));
    EXPECT_TRUE(list.history.recordFailure("en", 2, 0));
    EXPECT_EQ(list.history.withdrawnKeys().size(), 1);

    // Because no result existed for revision 0, a result for that same revision is still accepted
    // and appended.
    EXPECT_EQ(list.translate("en", 2, 0, "Two", false), Kind::append);
    EXPECT_EQ(list.lines, (QStringList{"transcript", "[en] Two"}));
    EXPECT_TRUE(list.history.withdrawnKeys().isEmpty());
    // A result for that revision exists now.
    EXPECT_FALSE(list.history.recordFailure("en", 2, 0));
}

// A failure at the shown revision or an older one is refused. Revision 4 raises the entry's
// revision and clears its final flag, but keeps its text and position, so latestTwo reports
// revision 4 with the old text.
TEST(CompleteTranslationHistory, FailureOfAShownTranslationKeepsItsLine)
{
    HistoryList list(10000);
    ASSERT_EQ(list.translate("en", 1, 3, "Three", true), Kind::append);
    EXPECT_FALSE(list.history.recordFailure("en", 1, 3));
    EXPECT_FALSE(list.history.recordFailure("en", 1, 2));
    EXPECT_TRUE(list.history.recordFailure("en", 1, 4));
    EXPECT_EQ(list.history.entry({"en", 1}), (Entry{0, 4, false, "Three", false}));
    EXPECT_EQ(list.lines, QStringList{"[en] Three"});
    EXPECT_TRUE(list.history.withdrawnKeys().isEmpty());
    EXPECT_EQ(list.history.latestTwo("en"), QList<Translation>({{1, 4, "Three"}}));

    EXPECT_EQ(list.translate("en", 1, 3, "stale", false), Kind::ignored);
    EXPECT_EQ(list.translate("en", 1, 4, "Four", false), Kind::rewrite);
    EXPECT_EQ(list.lines, QStringList{"[en] Four"});
}

// Withdrawing an already hidden entry yields none, and its key is not listed a second time.
TEST(CompleteTranslationHistory, WithdrawingAHiddenTranslationIsNotCountedTwice)
{
    HistoryList list(10000);
    ASSERT_TRUE(list.history.recordFailure("en", 1, 0));
    EXPECT_EQ(list.translate("en", 1, 1, QString(), false), Kind::none);
    EXPECT_EQ(list.translate("en", 1, 2, QString(), false), Kind::none);
    EXPECT_EQ(list.history.withdrawnKeys(), (QList<Key>{{"en", 1}}));
}

// latestTwo returns at most two shown entries of exactly that target, newest sequence first. Here
// sequence 4 was removed and sequence 7 only failed, so both are skipped. "EN" and "en-GB" do not
// match "en".
TEST(CompleteTranslationHistory, LatestTwoOfATargetIgnoresHiddenAndOtherTargets)
{
    HistoryList list(10000);
    for (const qint64 sequence : {1, 3, 4, 5}) {
        ASSERT_EQ(list.translate("en", sequence, 0, QStringLiteral("en %1").arg(sequence), true), Kind::append);
    }
    ASSERT_EQ(list.translate("en", 4, 1, QString(), false), Kind::remove);
    ASSERT_EQ(list.translate("en-GB", 9, 0, "colour", true), Kind::append);
    ASSERT_EQ(list.translate("de", 8, 0, "acht", true), Kind::append);
    ASSERT_TRUE(list.history.recordFailure("en", 7, 0));

    EXPECT_EQ(list.history.latestTwo("en"), QList<Translation>({{5, 0, "en 5"}, {3, 0, "en 3"}}));
    EXPECT_EQ(list.history.latestTwo("en-GB"), QList<Translation>({{9, 0, "colour"}}));
    EXPECT_EQ(list.history.latestTwo("de"), QList<Translation>({{8, 0, "acht"}}));
    EXPECT_TRUE(list.history.latestTwo("fr").isEmpty());
    EXPECT_TRUE(list.history.latestTwo("EN").isEmpty());
}

// With limit 2, two own lines push out the row of en 7. That drops its entry and raises
// prunedThroughSequence to 7, after which any target at sequence 7 or below is refused, while
// sequence 8 appends after "b".
TEST(CompleteTranslationHistory, DroppedRowForgetsItsTranslationForEveryTarget)
{
    HistoryList list(2);
    ASSERT_EQ(list.translate("en", 7, 0, "seven", true), Kind::append);
    list.appendOwnLine("a");
    list.appendOwnLine("b");
    EXPECT_EQ(list.lines, (QStringList{"a", "b"}));
    EXPECT_EQ(positions(list.history), (std::vector<qint64>{1, 2}));
    EXPECT_FALSE(list.history.entry({"en", 7}));
    EXPECT_EQ(list.history.prunedThroughSequence(), 7);

    EXPECT_EQ(list.translate("de", 6, 0, "x", false), Kind::ignored);
    EXPECT_EQ(list.translate("en", 7, 1, "x", false), Kind::ignored);
    EXPECT_FALSE(list.history.recordFailure("fr", 7, 0));
    EXPECT_EQ(list.translate("de", 8, 0, "acht", false), Kind::append);
    EXPECT_EQ(list.lines, (QStringList{"b", "[de] acht"}));
}

// Withdrawn keys are also held to the limit. Three withdrawals under limit 2 forget en 1 and prune
// through sequence 1, so a late result for it is ignored. A result for en 2 appends and takes it
// off the withdrawn list.
TEST(CompleteTranslationHistory, WithdrawnTranslationsAreRememberedWithinTheLimit)
{
    HistoryList list(2);
    for (const qint64 sequence : {1, 2, 3}) {
        ASSERT_EQ(list.translate("en", sequence, 0, QString(), false), Kind::none);
    }
    EXPECT_EQ(list.history.withdrawnKeys(), (QList<Key>{{"en", 2}, {"en", 3}}));
    EXPECT_FALSE(list.history.entry({"en", 1}));
    EXPECT_EQ(list.history.prunedThroughSequence(), 1);
    EXPECT_EQ(list.translate("en", 1, 5, "late", false), Kind::ignored);
    EXPECT_EQ(list.translate("en", 2, 1, "two", false), Kind::append);
    EXPECT_EQ(list.history.withdrawnKeys(), (QList<Key>{{"en", 3}}));
}

// Removing en 1 shifts the later lines up by one, so the rewrite for ja 2 must land at index 3,
// not 4. The final list shows that the indices were recomputed.
TEST(CompleteTranslationHistory, RewritesTheRightLineAfterEarlierLinesWereRemoved)
{
    HistoryList list(10000);
    list.appendOwnLine("t0");
    ASSERT_EQ(list.translate("en", 1, 0, "one", false), Kind::append);
    list.appendOwnLine("t1");
    ASSERT_EQ(list.translate("en", 2, 0, "two", false), Kind::append);
    ASSERT_EQ(list.translate("ja", 2, 0, "ni", false), Kind::append);
    ASSERT_EQ(list.translate("en", 1, 1, QString(), false), Kind::remove);
    EXPECT_EQ(list.translate("ja", 2, 1, "NI", false), Kind::rewrite);
    EXPECT_EQ(list.translate("en", 2, 1, "TWO", false), Kind::rewrite);
    EXPECT_EQ(list.lines, (QStringList{"t0", "t1", "[en] TWO", "[ja] NI"}));
}

// reset(n) describes n keyless rows at positions 0 to n-1 and clears entries, withdrawals and
// pruning back to -1, so the next row gets position n. A negative count leaves no rows.
TEST(CompleteTranslationHistory, ResetDescribesAListOfPlainLines)
{
    CompleteTranslationHistory history(10000);
    ASSERT_EQ(history.apply("en", 4, 0, "four", false).kind, Kind::append);
    ASSERT_TRUE(history.recordFailure("en", 5, 0));
    history.reset(3);
    EXPECT_EQ(positions(history), (std::vector<qint64>{0, 1, 2}));
    for (const auto& row : history.rows()) {
        EXPECT_FALSE(row.key);
    }
    EXPECT_TRUE(history.entries().empty());
    EXPECT_TRUE(history.withdrawnKeys().isEmpty());
    EXPECT_EQ(history.prunedThroughSequence(), -1);
    EXPECT_EQ(history.nextPosition(), 3);
    EXPECT_EQ(history.appendRow(std::nullopt), 3);

    history.reset(-4);
    EXPECT_TRUE(history.rows().isEmpty());
    EXPECT_EQ(history.nextPosition(), 0);
}

// The four keys contain one duplicate, so the set holds three.
TEST(CompleteTranslationHistory, KeyIsHashable)
{
    const QSet<Key> keys{{"en", 1}, {"en", 1}, {"de", 1}, {"en", 2}};
    EXPECT_EQ(keys.size(), 3);
    EXPECT_TRUE(keys.contains(Key{"de", 1}));
}

// However translations, failures and own lines interleave, the rows mirror the model's list, every
// shown translation's line reads "[target] text", and every hidden one is listed as withdrawn.
TEST(CompleteTranslationHistory, RandomOperationsKeepRowsAndLinesInStep)
{
    // The empty text lets random steps withdraw translations as well as show them.
    const QString targets[] = {"en", "ja", "zh"};
    const QString texts[] = {QString(), "a", "b", "longer text"};
    // Forty fixed seeds keep failures reproducible. The limit runs from 1 to 11, since the upper
    // bound is exclusive.
    for (quint32 seed = 1; seed <= 40; ++seed) {
        QRandomGenerator random(seed);
        HistoryList list(random.bounded(1, 12));
        for (int step = 0; step < 300; ++step) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
            const QString& target = targets[random.bounded(3)];
            const qint64 sequence = random.bounded(0, 20);
            const qint64 revision = random.bounded(0, 5);
            // Taken before the step so the check below can show that pruning never moves
            // backwards.
            const qint64 prunedBefore = list.history.prunedThroughSequence();
            // Roll 0 adds an own line, roll 1 records a failure, and rolls 2 to 4 apply a
            // translation, so translations make up about three fifths of the steps.
            switch (random.bounded(5)) {
            case 0:
                list.appendOwnLine(QStringLiteral("own %1").arg(step));
                break;
            case 1:
                list.history.recordFailure(target, sequence, revision);
                break;
            default:
                list.translate(target, sequence, revision, texts[random.bounded(4)], random.bounded(2) == 1);
            }
            const auto& history = list.history;
            ASSERT_EQ(history.rows().size(), list.lines.size());
            ASSERT_LE(history.rows().size(), history.limit());
            ASSERT_LE(history.withdrawnKeys().size(), history.limit());
            ASSERT_GE(history.prunedThroughSequence(), prunedBefore);
            for (qsizetype i = 0; i < history.rows().size(); ++i) {
                const auto& row = history.rows()[i];
                if (i > 0) {
                    // Row positions must strictly increase down the list.
                    ASSERT_LT(history.rows()[i - 1].position, row.position);
                }
                if (row.key) {
                    const auto entry = history.entry(*row.key);
                    ASSERT_TRUE(entry);
                    ASSERT_EQ(entry->position, row.position);
                    // A keyed row must name a shown entry at the same position, and its line must
                    // read "[target] text".
                    ASSERT_EQ(list.lines[i], QLatin1Char('[') + row.key->target + QStringLiteral("] ") + entry->text);
                } else {
                    ASSERT_TRUE(list.lines[i].startsWith(QStringLiteral("own ")));
                }
            }
            // Every entry without a position must appear exactly once among the withdrawn keys,
            // and the count of such entries must equal that list's size.
            qsizetype hidden = 0;
            for (const auto& [key, entry] : history.entries()) {
                if (entry.position) {
                    ASSERT_FALSE(history.withdrawnKeys().contains(key));
                } else {
                    ++hidden;
                    ASSERT_EQ(history.withdrawnKeys().count(key), 1);
                }
            }
            ASSERT_EQ(hidden, history.withdrawnKeys().size());
        }
    }
}

} // namespace
