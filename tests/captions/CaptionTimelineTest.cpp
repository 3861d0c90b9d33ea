/*
 * Tests CaptionTimeline, which holds caption lines keyed by sequence number with revisions,
 * tombstones for withdrawn or failed lines, retained failures, and bounds on lines,
 * grapheme-cluster characters and tombstones. Each fixed case feeds offers through run and checks
 * the returned Change and the state that follows. The last test makes random calls to accept and
 * recordFailure on both the timeline and ReferenceTimeline, a plain map-based restatement of the
 * same rules. After every step it compares results, full state, invariants and latestRevision.
 */
#include "captions/CaptionTimeline.h"
#include "captions/GraphemeCount.h"

#include <QRandomGenerator>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <map>
#include <vector>

using vexa::CaptionTimeline;
using vexa::GraphemeCount;
using Change = CaptionTimeline::Change;
using Entry = CaptionTimeline::Entry;
using Marker = CaptionTimeline::Marker;

namespace vexa {
// Found by gtest through argument-dependent lookup, so failure messages show a Change by name. The
// names are indexed by the enum's integer value, so their order has to follow the enum's.
void PrintTo(CaptionTimeline::Change change, std::ostream* os)
{
    static const char* const names[] = {"inserted", "replaced", "metadataOnly", "removed", "rejected"};
    *os << names[int(change)];
}
// Prints an entry as {sequence, revision, "text", final or open}.
void PrintTo(const CaptionTimeline::Entry& entry, std::ostream* os)
{
    *os << "{" << entry.sequence << ", " << entry.revision << ", \"" << entry.text.toStdString() << "\", "
        << (entry.final ? "final" : "open") << "}";
}
} // namespace vexa

namespace {

// One grapheme cluster of many code units: four people joined by zero-width joiners.
const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
// One cluster of two code points: a letter followed by a combining accent.
const QString eAcute = QStringLiteral("e\u0301");
// One cluster: an emoji followed by a skin-tone modifier.
const QString thumbsUp = QStringLiteral("\U0001F44D\U0001F3FD");

// Bounds of 1000 lines, 120000 characters and 1000 tombstones, with final lines frozen.
CaptionTimeline originalTimeline()
{
    return CaptionTimeline(1000, 120000, 1000, true);
}

// The same bounds, but a final line can still be revised.
CaptionTimeline translationTimeline()
{
    return CaptionTimeline(1000, 120000, 1000, false);
}

std::vector<qint64> sequences(const CaptionTimeline& timeline)
{
    std::vector<qint64> result;
    for (const Entry& entry : timeline.entries()) {
        result.push_back(entry.sequence);
    }
    return result;
}

// One offer and the outcome it must have; an empty `text` withdraws.
struct Step {
    qint64 sequence;
    qint64 revision;
    QString text;
    bool final;
    Change expected;
};

// The trace names each offer, so a failed expectation shows which step produced it.
void run(CaptionTimeline& timeline, const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "accept(" << step.sequence << ", " << step.revision << ", \""
                                        << step.text.toStdString() << "\", " << step.final << ")");
        EXPECT_EQ(timeline.accept(step.sequence, step.revision, step.text, step.final), step.expected);
    }
}

TEST(CaptionTimeline, StartsEmptyWithItsBounds)
{
    // Arguments in order: maximum lines, maximum characters, maximum tombstones, whether final
    // lines are frozen. The pruned line starts at -1, so sequence 0 is not yet pruned.
    const CaptionTimeline timeline(3, 40, 5, true);
    EXPECT_TRUE(timeline.entries().isEmpty());
    EXPECT_EQ(timeline.retainedCharacterCount(), 0);
    EXPECT_TRUE(timeline.tombstones().empty());
    EXPECT_TRUE(timeline.retainedFailures().empty());
    EXPECT_EQ(timeline.prunedThroughSequence(), -1);
    EXPECT_EQ(timeline.maximumEntries(), 3);
    EXPECT_EQ(timeline.maximumCharacters(), 40);
    EXPECT_EQ(timeline.maximumTombstones(), 5);
    EXPECT_TRUE(timeline.finalIsImmutable());
    EXPECT_FALSE(timeline.entry(0));
    EXPECT_FALSE(timeline.latestRevision(0));
}

TEST(CaptionTimeline, OriginalLineIsRevisedThenFrozenWhenFinal)
{
    CaptionTimeline timeline = originalTimeline();
    run(timeline, {{1, 0, "Hello", false, Change::inserted}});
    EXPECT_EQ(timeline.retainedCharacterCount(), 5);
    run(timeline, {{1, 1, "Hello world", false, Change::replaced}});
    EXPECT_EQ(timeline.retainedCharacterCount(), 11);

    // The same revision only promotes the line to final; its text stays.
    run(timeline, {{1, 1, "Hello world!", true, Change::metadataOnly}});
    EXPECT_EQ(timeline.entries(), QList<Entry>({{1, 1, "Hello world", true}}));
    EXPECT_EQ(timeline.retainedCharacterCount(), 11);

    // Once a line is final in a frozen timeline, every later offer is rejected, a withdrawal
    // included.
    run(timeline, {
                      {1, 1, "Hello world!", true, Change::rejected},
                      {1, 2, "Hello there", false, Change::rejected},
                      {1, 2, QString(), false, Change::rejected},
                  });
    EXPECT_FALSE(timeline.recordFailure(1, 3));
    EXPECT_EQ(timeline.entries(), QList<Entry>({{1, 1, "Hello world", true}}));
    EXPECT_TRUE(timeline.retainedFailures().empty());
}

TEST(CaptionTimeline, SameRevisionWithoutNewFinalFlagIsRejected)
{
    CaptionTimeline timeline = translationTimeline();
    // At an equal revision only a first promotion to final is taken, and it keeps the stored text
    // "a". Different text alone, an older revision or a second final flag is rejected.
    run(timeline, {
                      {1, 2, "a", false, Change::inserted},
                      {1, 2, "b", false, Change::rejected},
                      {1, 1, "c", true, Change::rejected},
                      {1, 2, "d", true, Change::metadataOnly},
                      {1, 2, "e", true, Change::rejected},
                  });
    EXPECT_EQ(timeline.entries(), QList<Entry>({{1, 2, "a", true}}));
}

TEST(CaptionTimeline, KeepsEntriesSortedWhateverTheArrivalOrder)
{
    CaptionTimeline timeline = originalTimeline();
    run(timeline, {
                      {1, 0, "A", false, Change::inserted},
                      {3, 0, "C", false, Change::inserted},
                      {2, 0, "B", false, Change::inserted},
                      {0, 0, "Z", false, Change::inserted},
                      {7, 0, "G", false, Change::inserted},
                      {5, 0, "E", false, Change::inserted},
                  });
    // Entries are kept in sequence order whatever order they arrive in, and entry() finds each of
    // them.
    EXPECT_EQ(sequences(timeline), (std::vector<qint64>{0, 1, 2, 3, 5, 7}));
    for (const Entry& entry : timeline.entries()) {
        EXPECT_EQ(timeline.entry(entry.sequence), entry);
    }
    EXPECT_FALSE(timeline.entry(4));
    EXPECT_FALSE(timeline.entry(8));
}

TEST(CaptionTimeline, WithdrawnLineReturnsOnlyWithNewerRevision)
{
    CaptionTimeline timeline = originalTimeline();
    run(timeline, {
                      {1, 0, "A", false, Change::inserted},
                      {2, 0, "B", false, Change::inserted},
                      {3, 0, "C", false, Change::inserted},
                      {2, 1, QString(), false, Change::removed},
                  });
    EXPECT_EQ(sequences(timeline), (std::vector<qint64>{1, 3}));
    EXPECT_EQ(timeline.retainedCharacterCount(), 2);
    // A withdrawal leaves a tombstone {revision, withdrawn}. The character count drops to the two
    // single-letter lines left.
    EXPECT_EQ(timeline.tombstones(), (std::map<qint64, Marker>{{2, {1, true}}}));
    EXPECT_EQ(timeline.latestRevision(2), 1);

    // A withdrawn line only comes back with a revision strictly above the withdrawal's. The count
    // rises to 1 + 7 + 1 = 9.
    run(timeline, {
                      {2, 0, "B stale", false, Change::rejected},
                      {2, 1, "B again", false, Change::rejected},
                      {2, 1, QString(), false, Change::rejected},
                      {2, 2, "B again", false, Change::inserted},
                  });
    EXPECT_TRUE(timeline.tombstones().empty());
    EXPECT_EQ(sequences(timeline), (std::vector<qint64>{1, 2, 3}));
    EXPECT_EQ(timeline.retainedCharacterCount(), 9);
}

TEST(CaptionTimeline, WithdrawalOfUnseenLineIsRemembered)
{
    CaptionTimeline timeline = originalTimeline();
    // Withdrawing a line never shown changes no visible line, so it reports metadataOnly; it still
    // records a tombstone.
    run(timeline, {{9, 0, QString(), false, Change::metadataOnly}});
    EXPECT_TRUE(timeline.entries().isEmpty());
    EXPECT_EQ(timeline.tombstones(), (std::map<qint64, Marker>{{9, {0, true}}}));
    EXPECT_EQ(timeline.latestRevision(9), 0);
    // A newer withdrawal replaces the tombstone.
    run(timeline, {{9, 4, QString(), false, Change::metadataOnly}});
    EXPECT_EQ(timeline.tombstones(), (std::map<qint64, Marker>{{9, {4, true}}}));
}

TEST(CaptionTimeline, RefusesNegativeNumbers)
{
    CaptionTimeline timeline = translationTimeline();
    // Any negative sequence or revision is refused, by both accept and recordFailure.
    run(timeline, {
                      {-1, 0, "x", false, Change::rejected},
                      {4, -1, "x", false, Change::rejected},
                      {-1, 0, QString(), false, Change::rejected},
                  });
    EXPECT_FALSE(timeline.recordFailure(-1, 0));
    EXPECT_FALSE(timeline.recordFailure(4, -1));
    EXPECT_TRUE(timeline.entries().isEmpty());
    EXPECT_TRUE(timeline.tombstones().empty());
}

TEST(CaptionTimeline, StoresWhitespaceTextUnchanged)
{
    CaptionTimeline timeline = translationTimeline();
    run(timeline, {{1, 0, "   ", false, Change::inserted}});
    EXPECT_EQ(timeline.entry(1)->text, QStringLiteral("   "));
    EXPECT_EQ(timeline.retainedCharacterCount(), 3);
}

TEST(CaptionTimeline, TranslationLineCanBeReopenedAndSurvivesFailures)
{
    CaptionTimeline timeline = translationTimeline();
    run(timeline, {
                      {5, 0, "A", true, Change::inserted},
                      {5, 1, "B", false, Change::replaced},
                  });
    EXPECT_EQ(timeline.entry(5), (Entry{5, 1, "B", false}));

    // A failure keeps the older text visible; only the failed revision or newer replaces it.
    EXPECT_TRUE(timeline.recordFailure(5, 3));
    EXPECT_EQ(timeline.entry(5), (Entry{5, 1, "B", false}));
    EXPECT_EQ(timeline.latestRevision(5), 3);
    EXPECT_EQ(timeline.retainedFailures(), (std::map<qint64, qint64>{{5, 3}}));
    EXPECT_FALSE(timeline.recordFailure(5, 2));
    EXPECT_TRUE(timeline.recordFailure(5, 3));
    // Offers below the retained failure are rejected; an offer at the failure's revision replaces
    // the line and clears the failure.
    run(timeline, {
                      {5, 2, "C", false, Change::rejected},
                      {5, 2, QString(), false, Change::rejected},
                      {5, 3, "C", false, Change::replaced},
                  });
    EXPECT_TRUE(timeline.retainedFailures().empty());
    EXPECT_EQ(timeline.entry(5), (Entry{5, 3, "C", false}));
    // Not newer than the entry.
    EXPECT_FALSE(timeline.recordFailure(5, 3));
}

TEST(CaptionTimeline, WithdrawalClearsRetainedFailure)
{
    CaptionTimeline timeline = translationTimeline();
    run(timeline, {{5, 0, "A", false, Change::inserted}});
    ASSERT_TRUE(timeline.recordFailure(5, 2));
    // A withdrawal above the line's revision removes it, drops its failure and leaves only a
    // withdrawal tombstone.
    run(timeline, {{5, 4, QString(), false, Change::removed}});
    EXPECT_TRUE(timeline.retainedFailures().empty());
    EXPECT_EQ(timeline.tombstones(), (std::map<qint64, Marker>{{5, {4, true}}}));
    EXPECT_EQ(timeline.retainedCharacterCount(), 0);
}

TEST(CaptionTimeline, FailureOfUnseenLineAllowsTheSameRevisionLater)
{
    CaptionTimeline timeline = translationTimeline();
    // A failure of an unseen line becomes a tombstone marked not withdrawn. Unlike a withdrawal,
    // it refuses only older revisions, so revision 2 itself is inserted later.
    EXPECT_TRUE(timeline.recordFailure(7, 2));
    EXPECT_EQ(timeline.tombstones(), (std::map<qint64, Marker>{{7, {2, false}}}));
    EXPECT_EQ(timeline.latestRevision(7), 2);
    EXPECT_FALSE(timeline.recordFailure(7, 1));
    EXPECT_TRUE(timeline.recordFailure(7, 2));
    run(timeline, {
                      {7, 1, "older", false, Change::rejected},
                      {7, 2, "X", false, Change::inserted},
                  });
    EXPECT_TRUE(timeline.tombstones().empty());

    // A withdrawn line needs a strictly newer revision for a failure too; a failure then turns the
    // tombstone into a failure marker.
    run(timeline, {{8, 3, QString(), false, Change::metadataOnly}});
    EXPECT_FALSE(timeline.recordFailure(8, 3));
    EXPECT_TRUE(timeline.recordFailure(8, 4));
    EXPECT_EQ(timeline.tombstones().at(8), (Marker{4, false}));
    run(timeline, {{8, 4, "back", false, Change::inserted}});
}

TEST(CaptionTimeline, FinalTranslationLineAcceptsFailures)
{
    CaptionTimeline timeline = translationTimeline();
    // A final line takes a failure only when final lines are not frozen.
    run(timeline, {{1, 0, "A", true, Change::inserted}});
    EXPECT_TRUE(timeline.recordFailure(1, 1));
    CaptionTimeline original = originalTimeline();
    run(original, {{1, 0, "A", true, Change::inserted}});
    EXPECT_FALSE(original.recordFailure(1, 1));
}

// Overlong text keeps an ellipsis plus its last maximum - 1 clusters. Example: bound 5 on
// "abcdefgh" stores "…efgh". A bound of 1 leaves only the ellipsis, and a bound of 0 trims the
// line away entirely, leaving sequence 1 pruned.
TEST(CaptionTimeline, ShortensOverlongTextKeepingItsEnd)
{
    const struct {
        qsizetype maximumCharacters;
        QString text;
        QString stored;
    } cases[] = {
        {5, "abcdefgh", "…efgh"},
        {5, "abcde", "abcde"},
        {1, "abcdefgh", "…"},
        {1, "a", "a"},
        {0, "a", QString()},
        {3, QStringLiteral("x") + family + eAcute + thumbsUp, QStringLiteral("…") + eAcute + thumbsUp},
        {4, QStringLiteral("x") + family + eAcute + thumbsUp, QStringLiteral("x") + family + eAcute + thumbsUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maximumCharacters << " " << c.text.toStdString());
        CaptionTimeline timeline(10, c.maximumCharacters, 10, false);
        // Still reported as inserted when the bound trims the line away at once.
        EXPECT_EQ(timeline.accept(1, 0, c.text, false), Change::inserted);
        if (c.stored.isEmpty()) {
            EXPECT_TRUE(timeline.entries().isEmpty());
            EXPECT_EQ(timeline.prunedThroughSequence(), 1);
        } else {
            EXPECT_EQ(timeline.entry(1)->text, c.stored);
        }
        EXPECT_LE(timeline.retainedCharacterCount(), c.maximumCharacters);
    }
}

// With the model's bounds: a line over the character bound whose shortened end would count one
// cluster more on its own must still be kept, and only older lines make room for it.
TEST(CaptionTimeline, AnOverlongLineEndingInAMarkAfterASymbolIsKept)
{
    CaptionTimeline timeline = translationTimeline();
    ASSERT_EQ(timeline.accept(1, 0, QStringLiteral("older"), true), Change::inserted);
    // The pattern is repeated until the cluster count passes the 120000 bound, which the next
    // assertion checks. The older line is dropped to make room, and the stored text is an ellipsis
    // followed by the line's end.
    const QString line = QStringLiteral("\u56F8\u22B5\u0AE2").repeated(60001);
    ASSERT_GT(GraphemeCount::of(line), timeline.maximumCharacters());
    EXPECT_EQ(timeline.accept(2, 0, line, true), Change::inserted);
    ASSERT_EQ(sequences(timeline), std::vector<qint64>{2});
    const QString stored = timeline.entry(2)->text;
    EXPECT_TRUE(stored.startsWith(GraphemeCount::ellipsis));
    EXPECT_TRUE(line.endsWith(stored.mid(1)));
    EXPECT_EQ(timeline.retainedCharacterCount(), GraphemeCount::of(stored));
    EXPECT_LE(timeline.retainedCharacterCount(), timeline.maximumCharacters());
}

TEST(CaptionTimeline, CountsGraphemeClusters)
{
    CaptionTimeline timeline(10, 3, 10, false);
    // Three clusters fit a bound of 3 uncut, though they span many more UTF-16 code units.
    run(timeline, {{1, 0, family + eAcute + thumbsUp, false, Change::inserted}});
    EXPECT_EQ(timeline.retainedCharacterCount(), 3);
    EXPECT_EQ(timeline.entry(1)->text, family + eAcute + thumbsUp);
    run(timeline, {{1, 1, thumbsUp, false, Change::replaced}});
    EXPECT_EQ(timeline.retainedCharacterCount(), 1);
}

TEST(CaptionTimeline, DropsOldestLinesBeyondEntryBound)
{
    CaptionTimeline timeline(2, 100, 10, false);
    run(timeline, {
                      {1, 0, "one", false, Change::inserted},
                      {2, 0, "two", false, Change::inserted},
                      {3, 0, "three", false, Change::inserted},
                  });
    EXPECT_EQ(sequences(timeline), (std::vector<qint64>{2, 3}));
    EXPECT_EQ(timeline.prunedThroughSequence(), 1);
    EXPECT_EQ(timeline.retainedCharacterCount(), 8);
    EXPECT_FALSE(timeline.recordFailure(1, 9));
    run(timeline, {
                      {1, 5, "late", false, Change::rejected},
                      {1, 5, QString(), false, Change::rejected},
                      {2, 1, "newer", false, Change::replaced},
                  });
    EXPECT_EQ(timeline.entry(2), (Entry{2, 1, "newer", false}));
}

TEST(CaptionTimeline, DropsOldestLinesBeyondCharacterBound)
{
    CaptionTimeline timeline(10, 10, 10, false);
    run(timeline, {
                      {1, 0, "abcd", false, Change::inserted},
                      {2, 0, "efghi", false, Change::inserted},
                      {3, 0, "jklm", false, Change::inserted},
                  });
    EXPECT_EQ(sequences(timeline), (std::vector<qint64>{2, 3}));
    EXPECT_EQ(timeline.retainedCharacterCount(), 9);
    EXPECT_EQ(timeline.prunedThroughSequence(), 1);

    // Growing a line by replacement trims as well, and a retained failure of a dropped line goes too.
    ASSERT_TRUE(timeline.recordFailure(2, 4));
    run(timeline, {{3, 1, "jklmnop", false, Change::replaced}});
    EXPECT_EQ(sequences(timeline), (std::vector<qint64>{3}));
    EXPECT_TRUE(timeline.retainedFailures().empty());
    EXPECT_EQ(timeline.prunedThroughSequence(), 2);
}

TEST(CaptionTimeline, TrimmingForgetsTombstonesAtOrBelowThePrunedLine)
{
    CaptionTimeline timeline(2, 100, 10, false);
    run(timeline, {
                      {1, 0, QString(), false, Change::metadataOnly},
                      {3, 0, QString(), false, Change::metadataOnly},
                      {2, 0, "two", false, Change::inserted},
                      {4, 0, "four", false, Change::inserted},
                      {5, 0, "five", false, Change::inserted},
                  });
    EXPECT_EQ(timeline.prunedThroughSequence(), 2);
    EXPECT_EQ(timeline.tombstones(), (std::map<qint64, Marker>{{3, {0, true}}}));
}

TEST(CaptionTimeline, DropsOldestTombstonesBeyondTheirBound)
{
    CaptionTimeline timeline(10, 100, 2, false);
    // The third tombstone exceeds the bound of two, so the lowest sequence, 10, is dropped and the
    // pruned line rises to 10. Offers and failures for 10 are then refused.
    run(timeline, {
                      {1, 0, "kept", false, Change::inserted},
                      {10, 0, QString(), false, Change::metadataOnly},
                      {11, 0, QString(), false, Change::metadataOnly},
                      {12, 0, QString(), false, Change::metadataOnly},
                  });
    EXPECT_EQ(timeline.tombstones(), (std::map<qint64, Marker>({{11, {0, true}}, {12, {0, true}}})));
    EXPECT_EQ(timeline.prunedThroughSequence(), 10);
    run(timeline, {{10, 5, "x", false, Change::rejected}});
    EXPECT_FALSE(timeline.recordFailure(10, 6));

    // Raising the pruned line this way leaves shown lines alone: line 1 can still be revised.
    run(timeline, {{1, 1, "still here", false, Change::replaced}});
    // A failure marker counts against the same bound.
    EXPECT_TRUE(timeline.recordFailure(13, 0));
    // Tombstones 11, 12 and 13 exceed the bound, so 11 is dropped and pruned rises to 11.
    EXPECT_EQ(timeline.tombstones(), (std::map<qint64, Marker>({{12, {0, true}}, {13, {0, false}}})));
    EXPECT_EQ(timeline.prunedThroughSequence(), 11);
}

TEST(CaptionTimeline, LineOlderThanAllKeptLinesIsInsertedAndTrimmedAway)
{
    CaptionTimeline timeline(2, 100, 10, false);
    run(timeline, {
                      {5, 0, "five", false, Change::inserted},
                      {6, 0, "six", false, Change::inserted},
                      {3, 0, "three", false, Change::inserted},
                  });
    EXPECT_EQ(sequences(timeline), (std::vector<qint64>{5, 6}));
    EXPECT_EQ(timeline.prunedThroughSequence(), 3);
    run(timeline, {{4, 0, "four", false, Change::inserted}});
    EXPECT_EQ(timeline.prunedThroughSequence(), 4);
    run(timeline, {{4, 1, "four", false, Change::rejected}});
}

TEST(CaptionTimeline, ResetKeepsBoundsOnly)
{
    // Reset clears lines, tombstones and the pruned line, keeps the bounds and the freeze setting,
    // and accepts sequence 1 again.
    CaptionTimeline timeline(2, 100, 1, true);
    run(timeline, {
                      {1, 0, "a", false, Change::inserted},
                      {2, 0, "b", false, Change::inserted},
                      {3, 0, "c", false, Change::inserted},
                      {7, 0, QString(), false, Change::metadataOnly},
                  });
    timeline.reset();
    EXPECT_TRUE(timeline.entries().isEmpty());
    EXPECT_TRUE(timeline.tombstones().empty());
    EXPECT_EQ(timeline.prunedThroughSequence(), -1);
    EXPECT_EQ(timeline.retainedCharacterCount(), 0);
    EXPECT_EQ(timeline.maximumEntries(), 2);
    EXPECT_EQ(timeline.maximumTombstones(), 1);
    EXPECT_TRUE(timeline.finalIsImmutable());
    run(timeline, {{1, 0, "a", false, Change::inserted}});
}

TEST(CaptionTimeline, CopiesAreIndependent)
{
    // Copies have value semantics: neither a copied timeline nor a copied entries list follows
    // later changes.
    CaptionTimeline timeline = translationTimeline();
    run(timeline, {{1, 0, "a", false, Change::inserted}});
    const CaptionTimeline saved = timeline;
    const QList<Entry> published = timeline.entries();
    run(timeline, {
                      {1, 1, "b", false, Change::replaced},
                      {2, 0, "c", false, Change::inserted},
                  });
    EXPECT_EQ(saved.entries(), QList<Entry>({{1, 0, "a", false}}));
    EXPECT_EQ(published, QList<Entry>({{1, 0, "a", false}}));
    EXPECT_EQ(saved.retainedCharacterCount(), 1);
}

// --- property test against a straightforward reference -----------------------------------------

qsizetype referenceCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

// The rules written as plainly as possible: a map of lines, everything recounted on demand.
struct ReferenceTimeline {
    qsizetype maximumEntries;
    qsizetype maximumCharacters;
    qsizetype maximumTombstones;
    bool finalIsImmutable;
    std::map<qint64, Entry> entries;
    std::map<qint64, Marker> tombstones;
    std::map<qint64, qint64> failures;
    qint64 pruned = -1;

    qsizetype characters() const
    {
        qsizetype total = 0;
        for (const auto& [sequence, entry] : entries) {
            total += referenceCount(entry.text);
        }
        return total;
    }

    // A withdrawal refuses revisions at or below its own; a failure marker refuses only those
    // below. Example: {3, withdrawn} refuses 3, while {4, failure} accepts 4.
    bool tombstoneRefuses(qint64 sequence, qint64 revision) const
    {
        const auto it = tombstones.find(sequence);
        return it != tombstones.end() &&
               (it->second.withdrawn ? revision <= it->second.revision : revision < it->second.revision);
    }

    QString shortened(const QString& text) const
    {
        if (referenceCount(text) <= maximumCharacters) {
            return text;
        }
        // With a bound under 2 there is no room for any kept cluster beside the ellipsis.
        if (maximumCharacters < 2) {
            return QStringLiteral("…");
        }
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        // Start offsets of every cluster. Taking the start maximum - 1 from the end keeps that
        // many clusters. Example: "abcdefgh" with bound 5 has 8 starts, index 8 - 4 = 4, giving
        // "efgh".
        std::vector<qsizetype> starts;
        while (finder.position() < text.size()) {
            starts.push_back(finder.position());
            finder.toNextBoundary();
        }
        return QStringLiteral("…") + text.mid(starts[starts.size() - (maximumCharacters - 1)]);
    }

    void trimTombstones()
    {
        // Drops the lowest sequences first and raises pruned to each one dropped.
        while (qsizetype(tombstones.size()) > maximumTombstones) {
            pruned = std::max(pruned, tombstones.begin()->first);
            tombstones.erase(tombstones.begin());
        }
    }

    Change accept(qint64 sequence, qint64 revision, const QString& text, bool final)
    {
        // Checks run in order: negatives, a retained failure, a tombstone, then the existing line
        // or the pruned line. Every rejection returns before any state changes.
        if (sequence < 0 || revision < 0) {
            return Change::rejected;
        }
        if (failures.count(sequence) && revision < failures[sequence]) {
            return Change::rejected;
        }
        if (tombstoneRefuses(sequence, revision)) {
            return Change::rejected;
        }
        const bool exists = entries.count(sequence) > 0;
        if (exists) {
            Entry& entry = entries[sequence];
            // A frozen final line or an older revision is refused before the equal-revision case.
            if ((finalIsImmutable && entry.final) || revision < entry.revision) {
                return Change::rejected;
            }
            // At the same revision only a first promotion to final counts; the text stays as
            // stored.
            if (revision == entry.revision) {
                if (final && !entry.final) {
                    entry.final = true;
                    return Change::metadataOnly;
                }
                return Change::rejected;
            }
        } else if (sequence <= pruned) {
            return Change::rejected;
        }
        // Any accepted offer clears the line's retained failure.
        failures.erase(sequence);
        // A withdrawal reports removed only when a line was shown, otherwise metadataOnly.
        if (text.isEmpty()) {
            entries.erase(sequence);
            tombstones[sequence] = {revision, true};
            trimTombstones();
            return exists ? Change::removed : Change::metadataOnly;
        }
        tombstones.erase(sequence);
        entries[sequence] = Entry{sequence, revision, shortened(text), final};
        // Drops the lowest lines until both bounds hold. This can drop the line just stored, and
        // the empty check ends the loop when even one line exceeds the character bound.
        while (!entries.empty() && (qsizetype(entries.size()) > maximumEntries || characters() > maximumCharacters)) {
            pruned = std::max(pruned, entries.begin()->first);
            failures.erase(entries.begin()->first);
            entries.erase(entries.begin());
        }
        // Tombstones at or below the new pruned line are forgotten. This happens only here, not
        // when tombstones are trimmed.
        std::erase_if(tombstones, [this](const auto& item) { return item.first <= pruned; });
        return exists ? Change::replaced : Change::inserted;
    }

    // A shown line takes a failure only above its revision and when it is not frozen final. An
    // unseen line must lie above the pruned line. A tombstone or a higher retained failure can
    // still refuse it.
    bool recordFailure(qint64 sequence, qint64 revision)
    {
        if (sequence < 0 || revision < 0) {
            return false;
        }
        const bool exists = entries.count(sequence) > 0;
        if (exists && ((finalIsImmutable && entries[sequence].final) || revision <= entries[sequence].revision)) {
            return false;
        }
        if (!exists && sequence <= pruned) {
            return false;
        }
        if (tombstoneRefuses(sequence, revision) || (failures.count(sequence) && revision < failures[sequence])) {
            return false;
        }
        // A shown line keeps the failure beside it; an unseen one gets a failure marker that
        // replaces any earlier tombstone and counts against the tombstone bound.
        if (exists) {
            failures[sequence] = revision;
        } else {
            tombstones[sequence] = {revision, false};
            trimTombstones();
        }
        return true;
    }
};

// The numbered invariants every step must keep. The character bound is checked only after an offer
// that stored text.
void expectInvariants(const CaptionTimeline& timeline, qint64 previousPruned, bool textChanged)
{
    const QList<Entry>& entries = timeline.entries();
    qsizetype characters = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0) {
            ASSERT_LT(entries[i - 1].sequence, entries[i].sequence) << "1: sorted, strictly increasing";
        }
        ASSERT_FALSE(entries[i].text.isEmpty()) << "2: non-empty text";
        ASSERT_LE(referenceCount(entries[i].text), timeline.maximumCharacters()) << "2: text within bound";
        characters += referenceCount(entries[i].text);
        ASSERT_EQ(timeline.tombstones().count(entries[i].sequence), 0u) << "4: entry and tombstone";
    }
    ASSERT_EQ(timeline.retainedCharacterCount(), characters) << "3: running count";
    if (textChanged) {
        ASSERT_LE(timeline.retainedCharacterCount(), timeline.maximumCharacters()) << "3: character bound";
    }
    ASSERT_LE(entries.size(), timeline.maximumEntries()) << "3: entry bound";
    for (const auto& [sequence, revision] : timeline.retainedFailures()) {
        const auto entry = timeline.entry(sequence);
        ASSERT_TRUE(entry) << "5: failure without entry";
        ASSERT_GT(revision, entry->revision) << "5: failure not newer than entry";
    }
    ASSERT_LE(qsizetype(timeline.tombstones().size()), timeline.maximumTombstones()) << "6: tombstone bound";
    // The pruned line only ever rises.
    ASSERT_GE(timeline.prunedThroughSequence(), previousPruned) << "7: pruned line never decreases";
}

// Flattens the reference's sorted map into the list order the timeline returns.
void expectSameState(const CaptionTimeline& timeline, const ReferenceTimeline& reference)
{
    QList<Entry> expected;
    for (const auto& [sequence, entry] : reference.entries) {
        expected.append(entry);
    }
    ASSERT_EQ(timeline.entries(), expected);
    ASSERT_EQ(timeline.tombstones(), reference.tombstones);
    ASSERT_EQ(timeline.retainedFailures(), reference.failures);
    ASSERT_EQ(timeline.prunedThroughSequence(), reference.pruned);
}

TEST(CaptionTimeline, RandomOperationsKeepInvariantsAndMatchReference)
{
    // Two of the ten texts are empty, so one offer in five withdraws. The rest mix spaces,
    // clusters, CJK text, CRLF and a leading combining mark.
    const QString texts[] = {QString(),
                             QString(),
                             QStringLiteral("a"),
                             QStringLiteral("hello"),
                             QStringLiteral("  "),
                             QStringLiteral("a much longer line of text"),
                             family + eAcute + thumbsUp,
                             QStringLiteral("你好世界"),
                             QStringLiteral("x\r\ny") + family,
                             QStringLiteral("\n\u0301abcdefghijklmno")};
    for (quint32 seed = 1; seed <= 60; ++seed) {
        QRandomGenerator random(seed);
        // The bounds are kept small, so trimming of lines, characters and tombstones happens
        // often.
        const qsizetype maximumEntries = random.bounded(1, 6);
        const qsizetype maximumCharacters = random.bounded(1, 25);
        const qsizetype maximumTombstones = random.bounded(1, 5);
        const bool finalIsImmutable = random.bounded(2) == 1;
        CaptionTimeline timeline(maximumEntries, maximumCharacters, maximumTombstones, finalIsImmutable);
        ReferenceTimeline reference{maximumEntries, maximumCharacters, maximumTombstones, finalIsImmutable, {}, {}, {}};
        for (int step = 0; step < 400; ++step) {
            // Upper bounds are exclusive, so sequences span -1 to 29 and revisions -1 to 7,
            // negatives included.
            const qint64 sequence = random.bounded(-1, 30);
            const qint64 revision = random.bounded(-1, 8);
            const qint64 previousPruned = timeline.prunedThroughSequence();
            SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
            // One step in five records a failure; the rest offer text, final one time in three.
            if (random.bounded(5) == 0) {
                const bool recorded = timeline.recordFailure(sequence, revision);
                ASSERT_EQ(recorded, reference.recordFailure(sequence, revision));
                expectInvariants(timeline, previousPruned, false);
            } else {
                const QString& text = texts[random.bounded(int(std::size(texts)))];
                const bool final = random.bounded(3) == 0;
                const CaptionTimeline before = timeline;
                const Change change = timeline.accept(sequence, revision, text, final);
                ASSERT_EQ(change, reference.accept(sequence, revision, text, final));
                // A rejected offer must leave lines, tombstones and failures exactly as they were
                // before.
                if (change == Change::rejected) {
                    ASSERT_EQ(timeline.entries(), before.entries());
                    ASSERT_EQ(timeline.tombstones(), before.tombstones());
                    ASSERT_EQ(timeline.retainedFailures(), before.retainedFailures());
                }
                expectInvariants(timeline, previousPruned, change == Change::inserted || change == Change::replaced);
            }
            expectSameState(timeline, reference);
            // The expected latest revision is the highest of the retained failure, the line's
            // revision and the tombstone's, or none when the sequence has none of them.
            std::optional<qint64> latest;
            if (reference.failures.count(sequence)) {
                latest = reference.failures.at(sequence);
            }
            if (reference.entries.count(sequence)) {
                latest = std::max(latest.value_or(-1), reference.entries.at(sequence).revision);
            }
            if (reference.tombstones.count(sequence)) {
                latest = std::max(latest.value_or(-1), reference.tombstones.at(sequence).revision);
            }
            ASSERT_EQ(timeline.latestRevision(sequence), latest);
        }
    }
}

} // namespace
