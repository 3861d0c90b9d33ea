/*
 * Checks how SubtitleModel turns parsed JSON caption messages into timelines, current and previous
 * translations, history lines, failure records and a status key. The messages are of type
 * transcript, translation and translation_error, and the checks cover both realtime and complete
 * translation modes. Each test feeds messages through the fixture's apply helper and reads the
 * results back through the model's getters. Some checks also watch the signals the model emits and
 * the version numbers it gives each timeline. Together they pin down which revisions are accepted,
 * which are refused without any change, and what each accepted one changes.
 */
#include "session/SubtitleModel.h"
#include "support/TemporarySettings.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace vexa {

// Googletest calls this when it prints an Entry in a failure message. It shows sequence, revision,
// text and whether the line is final or open, instead of raw bytes.
void PrintTo(const CaptionTimeline::Entry& entry, std::ostream* out)
{
    *out << "{" << entry.sequence << ", " << entry.revision << ", \"" << entry.text.toStdString() << "\", "
         << (entry.final ? "final" : "open") << "}";
}

namespace {

using Entry = CaptionTimeline::Entry;

// Every test starts from a fresh model with three targets and a live status.
class CaptionsTest : public ::testing::Test {
protected:
    // Only en, ja and zh are targets, so a message for fr falls outside them and is ignored.
    // Starting from "live" lets tests see the status drop to translation_degraded and come back.
    void SetUp() override
    {
        model = settings.makeModel();
        model->setTargets({"en", "ja", "zh"});
        model->setStatusKey("live");
    }

    // nlohmann::json::parse throws on malformed text, so every message string in these tests must
    // be valid JSON.
    void apply(const char* json) { model->applyMessage(nlohmann::json::parse(json)); }
    void useMode(TranslationMode mode) { model->setTranslationMode(mode); }

    // value() on these containers yields an empty default for an absent target, so these helpers
    // cannot tell "missing" from "empty". Tests that need that difference use contains() instead.
    QString translation(const char* target) const { return model->translations().value(target); }
    QString previous(const char* target) const { return model->previousTranslations().value(target); }
    SubtitleModel::Timeline timeline(const char* target) const { return model->translationTimelines().value(target); }

    // Declared before model so that, with members destroyed in reverse order, the model goes away
    // while its temporary settings still exist.
    test::TemporarySettings settings;
    std::unique_ptr<SubtitleModel> model;
};

TEST_F(CaptionsTest, RealtimeRevisionsAreNumberedAndEachAcceptedOneAddsAHistoryLine)
{
    // With no revision field, realtime mode numbers revisions itself starting at 0, and the line
    // counts as final.
    apply(R"({"type":"translation","target":"en","sequence":3,"text":"Hi"})");
    EXPECT_EQ(timeline("en"), (SubtitleModel::Timeline{Entry{3, 0, "Hi", true}}));
    EXPECT_EQ(model->history(), QStringList{"[en] Hi"});
    // The same text again is the same revision: refused, nothing changes.
    apply(R"({"type":"translation","target":"en","sequence":3,"text":"Hi"})");
    EXPECT_EQ(model->history(), QStringList{"[en] Hi"});
    // Changed text for the same sequence is taken as the next revision, 1, and adds a second
    // history line.
    apply(R"({"type":"translation","target":"en","sequence":3,"text":"Hi there"})");
    EXPECT_EQ(timeline("en"), (SubtitleModel::Timeline{Entry{3, 1, "Hi there", true}}));
    EXPECT_EQ(model->history(), (QStringList{"[en] Hi", "[en] Hi there"}));
    EXPECT_EQ(translation("en"), "Hi there");
    EXPECT_EQ(model->statusKey(), "live");
    // Rows are kept for every line so that complete translations stay aligned.
    EXPECT_EQ(model->completeHistory().rows().size(), 2);
}

TEST_F(CaptionsTest, RealtimeOutOfOrderAndDuplicateRevisionsChangeNothing)
{
    // Revision 4 arrives first. The later revision 3 is older and refused, and a second revision 4
    // with new text but the same open flag is refused too.
    apply(R"({"type":"translation","target":"ja","sequence":1,"revision":4,"text":"four","final":false})");
    // The spy is attached after the first message, so it counts only signals caused by the refused
    // ones.
    QSignalSpy timelines(model.get(), &SubtitleModel::translationTimelinesChanged);
    apply(R"({"type":"translation","target":"ja","sequence":1,"revision":3,"text":"three"})");
    apply(R"({"type":"translation","target":"ja","sequence":1,"revision":4,"text":"four again","final":false})");
    EXPECT_EQ(timelines.count(), 0);
    EXPECT_EQ(timeline("ja"), (SubtitleModel::Timeline{Entry{1, 4, "four", false}}));
    EXPECT_EQ(model->history(), QStringList{"[ja] four"});
    // The same revision may still settle the line without changing its text or adding a line.
    apply(R"({"type":"translation","target":"ja","sequence":1,"revision":4,"text":"ignored","final":true})");
    EXPECT_EQ(timeline("ja"), (SubtitleModel::Timeline{Entry{1, 4, "four", true}}));
    EXPECT_EQ(translation("ja"), "four");
    EXPECT_EQ(model->history(), QStringList{"[ja] four"});
}

TEST_F(CaptionsTest, RealtimeNewerLineMovesTheCurrentTranslationToPrevious)
{
    apply(R"({"type":"translation","target":"en","sequence":4,"text":"four"})");
    apply(R"({"type":"translation","target":"en","sequence":5,"text":"five"})");
    EXPECT_EQ(translation("en"), "five");
    EXPECT_EQ(previous("en"), "four");
    apply(R"({"type":"translation","target":"en","sequence":4,"revision":7,"text":"four revised"})");
    EXPECT_EQ(timeline("en"), (SubtitleModel::Timeline{Entry{4, 7, "four revised", true}, Entry{5, 0, "five", true}}));
    EXPECT_EQ(translation("en"), "five");
    EXPECT_EQ(previous("en"), "four");
    // A withdrawal of the newest line empties the current translation and adds no line.
    apply(R"({"type":"translation","target":"en","sequence":5,"revision":1,"text":""})");
    EXPECT_EQ(translation("en"), "");
    EXPECT_EQ(timeline("en").size(), 1);
    // History now holds three lines: four, five and four revised.
    EXPECT_EQ(model->history().size(), 3);
}

TEST_F(CaptionsTest, MessagesThatDoNotFitAreIgnoredInBothModes)
{
    // The loop ends on complete mode, and the check after it relies on that.
    for (TranslationMode mode : {TranslationMode::realtime, TranslationMode::complete}) {
        useMode(mode);
        // Each entry breaks one rule: a target that is not configured; a sequence given as a
        // string or a fraction; a revision that is negative or boolean; a missing text; a target
        // that is missing or not a string; a transcript sequence that is a string or negative; a
        // text or type that is not a string; an unknown type; or an empty object.
        const char* ignored[] = {
            R"({"type":"translation","target":"fr","sequence":1,"revision":0,"text":"Bonjour"})",
            R"({"type":"translation","target":"en","sequence":"1","revision":0,"text":"x"})",
            R"({"type":"translation","target":"en","sequence":1.5,"revision":0,"text":"x"})",
            R"({"type":"translation","target":"en","sequence":1,"revision":-1,"text":"x"})",
            R"({"type":"translation","target":"en","sequence":1,"revision":true,"text":"x"})",
            R"({"type":"translation","target":"en","sequence":1,"revision":0})",
            R"({"type":"translation","sequence":1,"revision":0,"text":"x"})",
            R"({"type":"translation","target":5,"sequence":1,"revision":0,"text":"x"})",
            R"({"type":"transcript","sequence":"7","text":"x"})",
            R"({"type":"transcript","sequence":-2,"text":"x"})",
            R"({"type":"transcript","text":5})",
            R"({"type":5,"text":"x"})",
            R"({"type":"unknown","text":"x"})",
            R"({})",
        };
        for (const char* message : ignored) {
            apply(message);
        }
        // Nothing may appear anywhere, and the status must not degrade on bad input.
        EXPECT_TRUE(model->translationTimelines().isEmpty());
        EXPECT_TRUE(model->translationTimelineStates().empty());
        EXPECT_TRUE(model->originalTimeline().isEmpty());
        EXPECT_TRUE(model->history().isEmpty());
        EXPECT_EQ(model->statusKey(), "live");
    }
    // Complete mode needs the revision.
    apply(R"({"type":"translation","target":"en","sequence":1,"text":"x"})");
    EXPECT_TRUE(model->translationTimelines().isEmpty());
}

TEST_F(CaptionsTest, TranscriptsWithoutSequenceReviseTheOpenLineThenStartTheNext)
{
    apply(R"({"type":"transcript","text":"Hel"})");
    apply(R"({"type":"transcript","text":"Hello"})");
    EXPECT_EQ(model->originalTimeline(), (SubtitleModel::Timeline{Entry{0, 1, "Hello", false}}));
    apply(R"({"type":"transcript","text":"Hello.","final":true})");
    EXPECT_EQ(model->originalTimeline(), (SubtitleModel::Timeline{Entry{0, 2, "Hello.", true}}));
    ASSERT_EQ(model->history().size(), 1);
    // Repeating the final line is refused: no second history line.
    apply(R"({"type":"transcript","text":"Hello.","final":true})");
    EXPECT_EQ(model->history().size(), 1);
    apply(R"({"type":"transcript","text":"How are"})");
    EXPECT_EQ(model->originalTimeline().size(), 2);
    EXPECT_EQ(model->originalTimeline()[1], (Entry{1, 0, "How are", false}));
    // sourceTranscript holds only the open line, while transcript() joins the final line and the
    // open line with a space.
    EXPECT_EQ(model->sourceTranscript(), "How are");
    EXPECT_EQ(model->transcript(), "Hello. How are");
    EXPECT_EQ(model->transcriptSequence(), 1);
}

TEST_F(CaptionsTest, AFinalTranscriptLineAddsOneTimedHistoryLineAndIsSignalledOnce)
{
    // The spy records each line that becomes final, with its text as the signal's first argument.
    QSignalSpy finalized(model.get(), &SubtitleModel::originalLineFinalized);
    // The integral number 2.0 is accepted as sequence 2, whereas 1.5 is refused in the test above.
    apply(R"({"type":"transcript","sequence":2.0,"text":"Good","final":false})");
    apply(R"({"type":"transcript","sequence":2.0,"text":"Good morning","final":false})");
    EXPECT_TRUE(model->history().isEmpty());
    EXPECT_EQ(finalized.count(), 0);
    apply(R"({"type":"transcript","sequence":2,"text":"Good morning","final":true})");
    // Neither the same final revision again nor a correction of the final line makes it final again.
    apply(R"({"type":"transcript","sequence":2,"text":"Good morning","final":true})");
    apply(R"({"type":"transcript","sequence":2,"text":"Good morning!","final":true})");
    ASSERT_EQ(finalized.count(), 1);
    EXPECT_EQ(finalized[0][0].toString(), "Good morning");
    // A line that arrives final is final at once.
    apply(R"({"type":"transcript","sequence":3,"text":"Bye","final":true})");
    ASSERT_EQ(finalized.count(), 2);
    EXPECT_EQ(finalized[1][0].toString(), "Bye");
    ASSERT_EQ(model->history().size(), 2);
    // A transcript history line is "[local time] text", with no language tag.
    const QString line = model->history()[0];
    EXPECT_TRUE(line.startsWith('[')) << line.toStdString();
    EXPECT_TRUE(line.endsWith("] Good morning")) << line.toStdString();
    // Hours, minutes and seconds of the local time, in whatever style the locale uses.
    EXPECT_GE(line.count(':'), 2) << line.toStdString();
    // A line already passed and forgotten does not come back.
    apply(R"({"type":"transcript","sequence":1,"text":"late","final":true})");
    EXPECT_EQ(model->originalTimeline().size(), 2);
    EXPECT_EQ(finalized.count(), 2);
}

TEST_F(CaptionsTest, RealtimeTranslationErrorsDegradeTheStatusUntilANewerSuccess)
{
    // An error with no target still degrades the status, and a later translation success brings
    // back "live".
    apply(R"({"type":"translation_error","sequence":1})");
    EXPECT_EQ(model->statusKey(), "translation_degraded");
    apply(R"({"type":"translation","target":"en","sequence":1,"text":"one"})");
    EXPECT_EQ(model->statusKey(), "live");

    apply(R"({"type":"translation_error","target":"en","sequence":2})");
    EXPECT_EQ(model->statusKey(), "translation_degraded");
    // The failure is stored per target as {sequence, revision}, with the revision taken as 0
    // because the message gave none.
    EXPECT_EQ(model->translationFailures().at("en"), (std::pair<qint64, qint64>{2, 0}));
    // A success on another line that is older does not resolve it.
    apply(R"({"type":"translation","target":"en","sequence":1,"revision":5,"text":"one again"})");
    EXPECT_EQ(model->statusKey(), "translation_degraded");
    // The failed revision itself may still arrive and resolves the failure.
    apply(R"({"type":"translation","target":"en","sequence":2,"revision":0,"text":"two"})");
    EXPECT_EQ(model->statusKey(), "live");
    EXPECT_TRUE(model->translationFailures().empty());
    // An invalid revision makes the error unusable: ignored.
    apply(R"({"type":"translation_error","target":"en","sequence":3,"revision":"x"})");
    EXPECT_EQ(model->statusKey(), "live");
}

// For the zh target, text written in Japanese script is not shown. It is recorded as a failure of
// that revision and degrades the status.
TEST_F(CaptionsTest, ChineseGuardTurnsJapaneseIntoAFailureInRealtimeMode)
{
    apply(R"({"type":"translation","target":"zh","sequence":1,"text":"これはペンです"})");
    EXPECT_TRUE(timeline("zh").isEmpty());
    EXPECT_TRUE(model->history().isEmpty());
    EXPECT_EQ(model->statusKey(), "translation_degraded");
    // The same revision with usable text is accepted and resolves the failure.
    apply(R"({"type":"translation","target":"zh","sequence":1,"revision":0,"text":"这是一支笔"})");
    EXPECT_EQ(timeline("zh"), (SubtitleModel::Timeline{Entry{1, 0, "这是一支笔", true}}));
    EXPECT_EQ(model->statusKey(), "live");
}

// In complete mode, translations arrive with explicit revisions and default to not final. Every
// history line is kept at its own position.
TEST_F(CaptionsTest, CompleteModeRewritesRemovesAndReappendsHistoryLines)
{
    useMode(TranslationMode::complete);
    apply(R"({"type":"transcript","sequence":1,"text":"Hallo","final":true})");
    apply(R"({"type":"translation","target":"en","sequence":1,"revision":0,"text":"Hi","final":true})");
    apply(R"({"type":"translation","target":"en","sequence":2,"revision":0,"text":"Two"})");
    // The first history line is the transcript line "Hallo", so the checks below look at mid(1)
    // onward.
    ASSERT_EQ(model->history().size(), 3);
    EXPECT_EQ(model->history().mid(1), (QStringList{"[en] Hi", "[en] Two"}));
    EXPECT_EQ(translation("en"), "Two");
    EXPECT_EQ(previous("en"), "Hi");

    apply(R"({"type":"translation","target":"en","sequence":1,"revision":1,"text":"Hello"})");
    EXPECT_EQ(model->history().mid(1), (QStringList{"[en] Hello", "[en] Two"}));
    EXPECT_EQ(previous("en"), "Hello");
    EXPECT_EQ(timeline("en"), (SubtitleModel::Timeline{Entry{1, 1, "Hello", false}, Entry{2, 0, "Two", false}}));

    apply(R"({"type":"translation","target":"en","sequence":2,"revision":1,"text":""})");
    EXPECT_EQ(model->history().mid(1), QStringList{"[en] Hello"});
    EXPECT_EQ(translation("en"), "Hello");
    EXPECT_FALSE(model->previousTranslations().contains("en"));

    apply(R"({"type":"translation","target":"en","sequence":2,"revision":2,"text":"Two again"})");
    EXPECT_EQ(model->history().mid(1), (QStringList{"[en] Hello", "[en] Two again"}));
    // A stale revision is ignored everywhere.
    apply(R"({"type":"translation","target":"en","sequence":1,"revision":0,"text":"Old"})");
    EXPECT_EQ(model->history().mid(1), (QStringList{"[en] Hello", "[en] Two again"}));
    EXPECT_EQ(model->statusKey(), "live");
}

TEST_F(CaptionsTest, CompleteModeFailuresAndTheChineseGuard)
{
    useMode(TranslationMode::complete);
    apply(R"({"type":"translation","target":"zh","sequence":3,"revision":0,"text":"第三句话"})");
    EXPECT_EQ(model->statusKey(), "live");
    // Japanese for an older line: recorded as its failure, but the status and the newest line stay.
    apply(R"({"type":"translation","target":"zh","sequence":2,"revision":0,"text":"これはペンです"})");
    EXPECT_EQ(model->translationSequences().at("zh"), 3);
    EXPECT_EQ(model->statusKey(), "live");
    EXPECT_EQ(model->history(), QStringList{"[zh] 第三句话"});

    // A reported failure of the newest line degrades the status.
    apply(R"({"type":"translation_error","target":"zh","sequence":4,"revision":0})");
    EXPECT_EQ(model->statusKey(), "translation_degraded");
    EXPECT_EQ(model->translationSequences().at("zh"), 4);
    // Unusable errors are ignored in complete mode.
    apply(R"({"type":"translation_error","target":"zh","sequence":5})");
    apply(R"({"type":"translation_error","sequence":5,"revision":0})");
    EXPECT_EQ(model->translationSequences().at("zh"), 4);
    // The failed revision arrives after all: the line is shown and the status recovers.
    apply(R"({"type":"translation","target":"zh","sequence":4,"revision":0,"text":"第四句话"})");
    EXPECT_EQ(model->statusKey(), "live");
    EXPECT_EQ(translation("zh"), "第四句话");
    EXPECT_EQ(previous("zh"), "第三句话");
}

TEST_F(CaptionsTest, HistoryKeepsTheNewestTenThousandLines)
{
    for (int i = 0; i < 10001; ++i) {
        apply(("{\"type\":\"translation\",\"target\":\"en\",\"sequence\":" + std::to_string(i) + ",\"text\":\"line " +
               std::to_string(i) + "\"}")
                  .c_str());
    }
    ASSERT_EQ(model->history().size(), 10000);
    EXPECT_EQ(model->history().front(), "[en] line 1");
    EXPECT_EQ(model->history().back(), "[en] line 10000");
    // The complete-history rows are capped together with the text lines, so the two stay aligned.
    EXPECT_EQ(model->completeHistory().rows().size(), 10000);
}

TEST_F(CaptionsTest, AssigningTheHistoryFromOutsideResetsTheCompleteRows)
{
    useMode(TranslationMode::complete);
    apply(R"({"type":"translation","target":"en","sequence":1,"revision":0,"text":"Hi"})");
    ASSERT_FALSE(model->completeHistory().entries().empty());
    // A history set from outside has no entries behind it, only one row per line. Positions
    // continue after them, so two lines give nextPosition 2.
    model->setHistory({"a", "b"});
    EXPECT_TRUE(model->completeHistory().entries().empty());
    EXPECT_EQ(model->completeHistory().rows().size(), 2);
    EXPECT_EQ(model->completeHistory().nextPosition(), 2);
    model->setHistory({});
    EXPECT_TRUE(model->completeHistory().rows().isEmpty());
    EXPECT_EQ(model->completeHistory().nextPosition(), 0);
}

TEST_F(CaptionsTest, ResetForASessionEmptiesEveryCaptionField)
{
    // This fills the transcript, a translation and a failure so that the reset has something to
    // clear in each.
    apply(R"({"type":"transcript","sequence":4,"text":"Hello","final":true})");
    apply(R"({"type":"translation","target":"en","sequence":4,"text":"Hello"})");
    apply(R"({"type":"translation_error","target":"ja","sequence":4})");
    const QUuid epoch = model->captionTimelineEpoch();
    model->resetCaptionsForSession();
    EXPECT_NE(model->captionTimelineEpoch(), epoch);
    EXPECT_TRUE(model->originalTimeline().isEmpty());
    EXPECT_TRUE(model->translationTimelines().isEmpty());
    EXPECT_TRUE(model->translationTimelineStates().empty());
    EXPECT_TRUE(model->sourceTimeline().entries().isEmpty());
    // -1 means no sequence has been pruned yet, which matches transcriptSequence starting at -1.
    EXPECT_EQ(model->sourceTimeline().prunedThroughSequence(), -1);
    EXPECT_TRUE(model->sourceContext().segments().isEmpty());
    EXPECT_EQ(model->transcript(), "");
    EXPECT_EQ(model->sourceTranscript(), "");
    EXPECT_TRUE(model->translations().isEmpty());
    EXPECT_TRUE(model->history().isEmpty());
    EXPECT_EQ(model->completeHistory().nextPosition(), 0);
    EXPECT_EQ(model->transcriptSequence(), -1);
    EXPECT_TRUE(model->translationSequences().empty());
    EXPECT_TRUE(model->translationFailures().empty());
    // Line numbers start afresh.
    apply(R"({"type":"transcript","sequence":0,"text":"Again"})");
    EXPECT_EQ(model->originalTimeline().size(), 1);
}

// Views skip a timeline whose version they have seen, so a version must change whenever the published
// lines do (and never come back), and must stay while they stay.
TEST_F(CaptionsTest, ATimelinesVersionChangesExactlyWhenItsLinesDo)
{
    // The three timelines this test watches: the original and the en and ja translations.
    struct Versions {
        quint64 original;
        quint64 en;
        quint64 ja;
    };
    const auto now = [this] {
        return Versions{model->originalTimelineVersion(), model->translationTimelineVersion("en"),
                        model->translationTimelineVersion("ja")};
    };
    // Collects every version seen so far, across all steps.
    std::set<quint64> given;
    // Which timelines the step changed: their versions are new (timelines replaced together may share
    // one), the others' are what they were.
    const auto expectChanged = [&](const Versions& before, bool original, bool en, bool ja) {
        const Versions after = now();
        // The snapshot is taken before this step inserts anything. That way, timelines changed in
        // the same step may share a version without failing the uniqueness check.
        const std::set<quint64> earlier = given;
        for (const auto& [name, was, is, changed] : {std::tuple{"original", before.original, after.original, original},
                                                     std::tuple{"en", before.en, after.en, en},
                                                     std::tuple{"ja", before.ja, after.ja, ja}}) {
            SCOPED_TRACE(name);
            if (changed) {
                EXPECT_FALSE(earlier.contains(is)) << "a version given out before";
            } else {
                EXPECT_EQ(is, was);
            }
            given.insert(is);
        }
    };
    Versions before = now();
    apply(R"({"type":"transcript","sequence":1,"text":"Hello","final":false})");
    expectChanged(before, true, false, false);

    before = now();
    // This also checks that the published timeline differs from before, not only its version.
    const SubtitleModel::Timeline shownEnglish = timeline("en");
    apply(R"({"type":"translation","target":"en","sequence":1,"text":"Hello"})");
    expectChanged(before, false, true, false);
    EXPECT_NE(timeline("en"), shownEnglish);

    // Refused: the same text again.
    before = now();
    apply(R"({"type":"translation","target":"en","sequence":1,"text":"Hello"})");
    expectChanged(before, false, false, false);

    // Demo mode is refused while signed out, so a session is set before toggling.
    model->setSession(AccountSession{"token", 0, AccountUser{"1", "ada", std::nullopt}});
    before = now();
    model->toggleDemo();
    ASSERT_TRUE(model->demo());
    expectChanged(before, true, true, true);
    before = now();
    model->toggleDemo();
    expectChanged(before, true, true, true);
    // Leaving the demo gives the original en line back, so the restore itself counts as a change
    // and needs new versions.
    EXPECT_EQ(timeline("en").size(), 1);

    before = now();
    model->resetCaptionsForSession();
    expectChanged(before, true, true, true);
}

} // namespace
} // namespace vexa
