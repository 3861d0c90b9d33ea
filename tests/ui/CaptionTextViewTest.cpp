#include "ui/CaptionTextAnchorOffset.h"
#include "ui/CaptionTimelineDocument.h"
#include "ui/CaptionTimelineTextView.h"
#include "ui/kit/DesktopTheme.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

namespace vexa {
namespace {

using Entry = CaptionTimeline::Entry;
using Document = CaptionTimelineDocument;

Entry entry(qint64 sequence, const QString& text, qint64 revision = 1)
{
    return Entry{sequence, revision, text, false};
}

QString lineText(qint64 sequence)
{
    return QStringLiteral("Line %1 says something about the weather and then a little more.").arg(sequence);
}

QList<Entry> lines(qint64 first, qint64 last)
{
    QList<Entry> entries;
    for (qint64 i = first; i <= last; ++i) {
        entries.append(entry(i, lineText(i)));
    }
    return entries;
}

// --- document model -------------------------------------------------------------------------------

TEST(CaptionTimelineDocumentTest, PlaceholderWhenNothingToShow)
{
    for (const QList<Entry>& entries : {QList<Entry>{}, QList<Entry>{entry(1, QString())}}) {
        const Document document = Document::build(entries, QStringLiteral("Waiting…"));
        EXPECT_EQ(document.text, QStringLiteral("Waiting…"));
        EXPECT_TRUE(document.segments.empty());
    }
}

TEST(CaptionTimelineDocumentTest, LineBreakRules)
{
    const QString sixty(60, u'a');
    // 60 + 60 + 60 + 60 = 240 > 219 after the fourth entry: the fifth starts a new paragraph.
    QList<Entry> entries;
    for (qint64 i = 1; i <= 5; ++i) {
        entries.append(entry(i, sixty));
    }
    Document document = Document::build(entries, QString());
    EXPECT_EQ(document.text, sixty + u' ' + sixty + u' ' + sixty + u' ' + sixty + u'\n' + sixty);
    ASSERT_EQ(document.segments.size(), 5u);
    EXPECT_EQ(document.segments[4], (Document::Segment{5, 244, 60}));

    // A sentence end breaks the paragraph only once 90 characters have accumulated.
    const QString fifty = QString(49, u'b') + QStringLiteral("。");
    document = Document::build({entry(1, fifty), entry(2, fifty), entry(3, QStringLiteral("c"))}, QString());
    EXPECT_EQ(document.text, fifty + u' ' + fifty + u'\n' + QStringLiteral("c"));

    // Exactly 219 accumulated without a sentence end: still a space (the rule is "more than 219").
    document = Document::build({entry(1, QString(219, u'd')), entry(2, QStringLiteral("e")), entry(3, QStringLiteral("f"))},
                               QString());
    EXPECT_EQ(document.text, QString(219, u'd') + QStringLiteral(" e\nf"));

    // Characters are counted as a reader sees them; ranges are UTF-16 units. Each family emoji is
    // one character but eleven units, so 100 of them do not reach 219.
    const QString family = QStringLiteral("👨‍👩‍👧‍👦");
    ASSERT_EQ(family.size(), 11);
    document = Document::build({entry(1, family.repeated(100)), entry(2, family.repeated(120)), entry(3, QStringLiteral("x"))},
                               QString());
    ASSERT_EQ(document.segments.size(), 3u);
    EXPECT_EQ(document.text.at(document.segments[1].location - 1), u' ');
    EXPECT_EQ(document.segments[1].length, 120 * 11);
    EXPECT_EQ(document.text.at(document.segments[2].location - 1), u'\n');
}

// The separator in front of every segment but the first.
QString separators(const Document& document)
{
    QString result;
    for (std::size_t i = 1; i < document.segments.size(); ++i) {
        result.append(document.text.at(document.segments[i].location - 1));
    }
    return result;
}

TEST(CaptionTimelineDocumentTest, LinesShownSideBySideKeepTheirSeparator)
{
    // Fifty characters ending a sentence: a text built afresh breaks after every second line.
    const auto fifty = [](qint64 sequence, QChar end = u'。') {
        return entry(sequence, QString(49, QChar(char16_t(u'a' + sequence))) + end);
    };
    const Document earlier = Document::build({fifty(1), fifty(2), fifty(3), fifty(4), fifty(5)}, QString());
    ASSERT_EQ(separators(earlier), QStringLiteral(" \n \n"));

    struct Case {
        const char* what;
        QList<Entry> entries;
        QString expected;
    };
    const Case cases[] = {
        // The oldest line is dropped and a new one comes: the others keep their breaks, the new one
        // follows the rule (50 characters since the last break: a space).
        {"oldest dropped", {fifty(2), fifty(3), fifty(4), fifty(5), fifty(6)}, QStringLiteral("\n \n ")},
        // What follows a line whose text changed is placed by the rule: 2 is the first line now and
        // ends without a sentence end, so 3 joins it.
        {"revised", {fifty(2, u'x'), fifty(3), fifty(4), fifty(5)}, QStringLiteral("  \n")},
        // Lines that were not side by side (4 withdrawn) follow the rule: 2 and 3 kept, 3 and 5 joined.
        {"gap", {fifty(2), fifty(3), fifty(5)}, QStringLiteral("\n ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Document document = Document::build(c.entries, QString(), &earlier);
        EXPECT_EQ(separators(document), c.expected);
        // The same segments as a text built afresh, only the separators may differ.
        const Document fresh = Document::build(c.entries, QString());
        ASSERT_EQ(document.segments, fresh.segments);
        EXPECT_NE(separators(fresh), c.expected);
    }
}

// One revision offered to a timeline; empty text withdraws the line.
struct Step {
    qint64 sequence;
    QString text;
};

// Line `sequence` of `sentence` as it grows over `revisions` revisions: by words where the language
// puts spaces between them, by characters where it does not.
std::vector<Step> growing(qint64 sequence, const QString& sentence, int revisions)
{
    const bool spaced = sentence.contains(u' ');
    const QStringList words = sentence.split(u' ');
    const qsizetype units = spaced ? words.size() : sentence.size();
    std::vector<Step> steps;
    for (int revision = 1; revision <= revisions; ++revision) {
        const qsizetype shown = (units * revision + revisions - 1) / revisions;
        steps.push_back({sequence, spaced ? words.mid(0, shown).join(u' ') : sentence.left(shown)});
    }
    return steps;
}

// Each line of `sentences` in turn, growing over three revisions, with sequences from `first` on.
std::vector<Step> spoken(qint64 first, const QStringList& sentences)
{
    std::vector<Step> steps;
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        const std::vector<Step> line = growing(first + i, sentences[i], 3);
        steps.insert(steps.end(), line.begin(), line.end());
    }
    return steps;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Applies `edit` to `text`, as the text view applies it to its text document.
QString edited(QString text, const Document::Edit& edit, const Document& now)
{
    text.remove(0, edit.dropped);
    if (edit.change) {
        text.replace(edit.change->location, edit.change->removed, now.text.mid(edit.change->location, edit.change->inserted));
    }
    return text;
}

// Timelines that change the way live captions do, for checking an updated text against one built
// from scratch.
struct EditSequence {
    const char* what;
    // Lines the timeline keeps; older ones are dropped at the top.
    qsizetype maximumEntries;
    std::vector<Step> steps;
    // The document is updated after every `every` steps, so that it sees several changes at once.
    int every = 1;

    // Feeds the steps to a timeline and hands it to `update` whenever an update is due.
    void play(const std::function<void(const CaptionTimeline&)>& update) const
    {
        CaptionTimeline timeline(maximumEntries, 100000, 100, false);
        qint64 revision = 0;
        for (std::size_t step = 0; step < steps.size(); ++step) {
            timeline.accept(steps[step].sequence, ++revision, steps[step].text, false);
            if ((step + 1) % std::size_t(every) == 0 || step + 1 == steps.size()) {
                SCOPED_TRACE(testing::Message() << "after step " << step);
                update(timeline);
            }
        }
    }
};

std::vector<EditSequence> editSequences()
{
    const QStringList english{
        QStringLiteral("The committee meets again on Thursday."),
        QStringLiteral("It will talk about the new train timetable and the budget."),
        QStringLiteral("Reports are due before Friday"),
        QStringLiteral("and questions go out by mail."),
        QStringLiteral("Two lines\nin one."),
        QStringLiteral("That is all for today, thank you for coming and see you next week!"),
        QStringLiteral("Any questions?"),
    };
    const QStringList japanese{
        QStringLiteral("委員会は木曜日に再び集まります。"),
        QStringLiteral("新しい列車の時刻表と予算について話し合います。"),
        QStringLiteral("報告書は金曜日までに提出してください"),
        QStringLiteral("質問はメールで送ってください"),
        QStringLiteral("以上です。"),
        QStringLiteral("ありがとうございました。"),
    };
    // Fifty characters without a sentence end, so that only the 219-character rule breaks.
    QStringList unbroken;
    for (int i = 0; i < 8; ++i) {
        unbroken.append(QString(50, QChar(char16_t(u'か' + i))));
    }
    // 😀 and 😃 share their high surrogate.
    const QStringList emoji{QStringLiteral("Smile 😀"), QStringLiteral("Smile 😃 again."), QStringLiteral("👨‍👩‍👧‍👦 family")};

    return {
        {"English: revised, appended, oldest dropped", 4, spoken(1, english)},
        {"Japanese, no spaces between words", 4, spoken(1, japanese)},
        {"no sentence ends: breaks after 219 characters", 6, spoken(1, unbroken)},
        {"surrogate pairs in the revised text", 2,
         spoken(1, emoji) + std::vector<Step>{{3, QStringLiteral("👨‍👩‍👧 family")},
                                              {3, QStringLiteral("👨‍👩‍👧‍👦 family!")}}},
        {"an older line revised: the lines after it follow the rule again", 10,
         spoken(1, english.mid(0, 4)) +
             std::vector<Step>{{2, QStringLiteral("It will talk about the timetable")},
                               {1, QStringLiteral("The committee meets again on Thursday and")}}},
        {"a line withdrawn in the middle, then the first", 10,
         spoken(1, japanese) + std::vector<Step>{{3, QString()}, {1, QString()}, {7, QStringLiteral("はい。")}}},
        {"all lines withdrawn: the placeholder, then new lines", 3,
         spoken(1, english.mid(0, 2)) + std::vector<Step>{{1, QString()}, {2, QString()}} +
             spoken(3, english.mid(2, 2))},
        {"several changes between two updates", 3, spoken(1, english) + spoken(8, japanese), 4},
        {"every line replaced between two updates", 2, spoken(1, japanese.mid(0, 2)) + spoken(3, english.mid(0, 2)), 6},
    };
}

TEST(CaptionTimelineDocumentTest, UpdatingInPlaceGivesTheRebuiltText)
{
    const QString placeholder = QStringLiteral("Waiting…");
    for (const EditSequence& c : editSequences()) {
        SCOPED_TRACE(c.what);
        QList<Entry> shown;
        Document updated = Document::build(shown, placeholder);
        Document rebuilt = updated;
        c.play([&](const CaptionTimeline& timeline) {
            const QString before = updated.text;
            const Document::Edit edit = updated.update(shown, timeline.entries(), placeholder);
            rebuilt = Document::build(timeline.entries(), placeholder, &rebuilt);
            ASSERT_EQ(updated.text, rebuilt.text);
            ASSERT_EQ(updated.segments, rebuilt.segments);
            ASSERT_EQ(edited(before, edit, updated), updated.text);
            shown = timeline.entries();
        });
    }
}

TEST(CaptionTimelineDocumentTest, UpdateTouchesOnlyWhatChanged)
{
    const QList<Entry> shown = lines(1, 200);
    const Document original = Document::build(shown, QString());
    const auto updatedTo = [&](const QList<Entry>& entries) {
        Document document = original;
        const Document::Edit edit = document.update(shown, entries, QString());
        return std::make_pair(edit, document);
    };

    // A revision of the newest line rewrites only the end of that line.
    QList<Entry> entries = shown;
    entries.last().text += QStringLiteral(" And more.");
    auto [edit, document] = updatedTo(entries);
    EXPECT_EQ(edit, (Document::Edit{0, Document::Replacement{original.text.size(), 0, 10}}));

    // A new line is appended behind the last one.
    entries = shown;
    entries.append(entry(201, QStringLiteral("New.")));
    std::tie(edit, document) = updatedTo(entries);
    EXPECT_EQ(edit.dropped, 0);
    ASSERT_TRUE(edit.change.has_value());
    EXPECT_EQ(edit.change->location, original.text.size());
    EXPECT_EQ(edit.change->removed, 0);

    // The oldest line goes at the front, a new one comes at the end: nothing in between is touched.
    entries = lines(2, 201);
    std::tie(edit, document) = updatedTo(entries);
    EXPECT_EQ(edit.dropped, original.segments[1].location);
    ASSERT_TRUE(edit.change.has_value());
    EXPECT_GE(edit.change->location, original.text.size() - original.segments[1].location);
    EXPECT_EQ(edit.change->removed, 0);

    // Nothing changed: nothing to do.
    std::tie(edit, document) = updatedTo(shown);
    EXPECT_EQ(edit, Document::Edit{});
}

TEST(CaptionTimelineDocumentTest, ReplacementOfTheChangedMiddle)
{
    EXPECT_EQ(Document::replacement(u"same", u"same"), std::nullopt);
    EXPECT_EQ(Document::replacement(u"one hello world", u"one hello there world"), (Document::Replacement{10, 0, 6}));
    EXPECT_EQ(Document::replacement(u"abc", u"abcdef"), (Document::Replacement{3, 0, 3}));
    EXPECT_EQ(Document::replacement(u"abcdef", u"abc"), (Document::Replacement{3, 3, 0}));
    EXPECT_EQ(Document::replacement(u"", u"new"), (Document::Replacement{0, 0, 3}));
    // 😀 and 😃 share their high surrogate: the replacement starts before it, never between the two.
    EXPECT_EQ(Document::replacement(u"a😀b", u"a😃b"), (Document::Replacement{1, 2, 2}));
    // Same at the tail: 🙂 and 😂 end differently but 😀x and 🙀x would share the low surrogate.
    EXPECT_EQ(Document::replacement(u"a😀x", u"a🙀x"), (Document::Replacement{1, 2, 2}));
}

TEST(CaptionTextAnchorOffsetTest, RemapTable)
{
    struct Case {
        qsizetype offset;
        const char16_t* from;
        const char16_t* to;
        bool preferFollowing;
        qsizetype expected;
    };
    const Case cases[] = {
        {3, u"hello world", u"hello there world", true, 3},   // inside the unchanged head
        {7, u"hello world", u"hello there world", true, 13},  // in the tail, shifted by 6
        {6, u"hello world", u"hello there world", true, 12},  // pure insertion at the place: its end...
        {6, u"hello world", u"hello there world", false, 6},  // ...or its start
        {8, u"hello world", u"hello brave world", true, 14},  // "brave " is inserted before "world"
        // "cat" (4…7) is rewritten as "horse" (4…9).
        {5, u"the cat sat", u"the horse sat", true, 9},   // inside the rewritten middle
        {5, u"the cat sat", u"the horse sat", false, 4},
        {4, u"the cat sat", u"the horse sat", true, 4},   // at its start
        {7, u"the cat sat", u"the horse sat", false, 9},  // at its end
        {8, u"the cat sat", u"the horse sat", true, 10},  // in the tail
        {11, u"hello world", u"hello", true, 5},              // beyond the end of the shorter text
        {-4, u"abc", u"abc", true, 0},                        // clamped into the old text
        {99, u"abc", u"abcd", true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << QString::fromUtf16(c.from).toStdString() << " -> "
                                        << QString::fromUtf16(c.to).toStdString());
        EXPECT_EQ(CaptionTextAnchorOffset::remap(c.offset, QString::fromUtf16(c.from), QString::fromUtf16(c.to),
                                                 c.preferFollowing),
                  c.expected);
    }
}

// --- the text view --------------------------------------------------------------------------------

class TextViewFixture : public testing::Test {
protected:
    TextViewFixture()
    {
        window.resize(320, 240);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new CaptionTimelineTextView(&window);
        layout->addWidget(view);
        view->setOnFollowingChange([this](bool value) { reported.push_back(value); });
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void show(const QList<Entry>& entries, double fontSize = 16)
    {
        current = entries;
        view->updateTimeline(entries, epoch, fontSize, false, jump, QStringLiteral("Welcome"));
    }

    void wheel(int deltaY)
    {
        const QPointF at(view->viewport()->rect().center());
        QWheelEvent event(at, view->viewport()->mapToGlobal(at), QPoint(0, deltaY), QPoint(0, deltaY * 2),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &event);
    }

    // Distance from the top of the visible area to the top of the anchor's character.
    double screenY(const CaptionTimelineTextView::Anchor& anchor) const
    {
        const std::optional<qsizetype> place = view->location(anchor);
        EXPECT_TRUE(place.has_value());
        return view->characterRect(place.value_or(0))->top() - view->visibleTop();
    }

    void scrollBy(int pixels) { view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + pixels); }

    QWidget window;
    CaptionTimelineTextView* view = nullptr;
    QUuid epoch = QUuid::createUuid();
    QUuid jump = QUuid::createUuid();
    QList<Entry> current;
    std::vector<bool> reported;
};

TEST_F(TextViewFixture, PlaceholderInTextColourAndNoAnchors)
{
    show({});
    EXPECT_EQ(view->toPlainText(), QStringLiteral("Welcome"));
    EXPECT_EQ(view->anchorAt(0), std::nullopt);
    EXPECT_EQ(view->captureViewportAnchor(), std::nullopt);
    const QTextCharFormat format = view->document()->begin().begin().fragment().charFormat();
    EXPECT_EQ(format.foreground().color(), DesktopTheme::text());
}

TEST_F(TextViewFixture, RevisionOfTheLastEntryRewritesOnlyItsMiddle)
{
    QList<Entry> entries = lines(1, 1000);
    show(entries);
    EXPECT_EQ(view->toPlainText(), view->captionDocument().text);
    const qsizetype lastStart = view->captionDocument().segments.back().location;

    entries.last().text = lineText(1000).replace(QStringLiteral("weather"), QStringLiteral("wind"));
    entries.last().revision = 2;
    show(entries);
    ASSERT_TRUE(view->lastReplacement().has_value());
    // "weather" → "wind": the common "w" stays, "eather" (6) becomes "ind" (3).
    EXPECT_EQ(*view->lastReplacement(), (Document::Replacement{lastStart + 36, 6, 3}));
    EXPECT_EQ(view->toPlainText(), view->captionDocument().text);

    // The newest line is highlighted; the line before it is in the text colour.
    const auto colourAt = [this](qsizetype position) {
        QTextCursor cursor(view->document());
        cursor.setPosition(static_cast<int>(position) + 1);
        return cursor.charFormat().foreground().color();
    };
    EXPECT_EQ(colourAt(lastStart), DesktopTheme::highlight());
    EXPECT_EQ(colourAt(view->captionDocument().segments[998].location), DesktopTheme::text());

    // A new line moves the highlight.
    entries.append(entry(1001, QStringLiteral("Newest.")));
    show(entries);
    EXPECT_EQ(colourAt(lastStart), DesktopTheme::text());
    EXPECT_EQ(colourAt(view->captionDocument().segments.back().location), DesktopTheme::highlight());

    // An identical update touches nothing.
    const int revision = view->document()->revision();
    show(entries);
    EXPECT_EQ(view->lastReplacement(), std::nullopt);
    EXPECT_EQ(view->document()->revision(), revision);
}

// The view applies each change to its text document edit by edit; after every update it shows what a
// text built from scratch shows, with the newest line alone highlighted. It keeps a list of the lines
// of its own: sharing the timeline's would make the timeline copy all its lines on its next change.
TEST_F(TextViewFixture, EditedTextEqualsAFullRebuild)
{
    const QString placeholder = QStringLiteral("Welcome");
    for (const EditSequence& c : editSequences()) {
        SCOPED_TRACE(c.what);
        epoch = QUuid::createUuid();
        view->updateTimeline({}, epoch, 16, false, jump, placeholder);
        Document rebuilt = Document::build({}, placeholder);
        c.play([&](const CaptionTimeline& timeline) {
            view->updateTimeline(timeline.entries(), epoch, 16, false, jump, placeholder);
            rebuilt = Document::build(timeline.entries(), placeholder, &rebuilt);
            ASSERT_EQ(view->toPlainText(), rebuilt.text);
            ASSERT_EQ(view->captionDocument().segments, rebuilt.segments);
            EXPECT_EQ(view->entries(), timeline.entries());
            EXPECT_TRUE(timeline.entries().isDetached()) << "the view shares the timeline's list";

            const std::optional<Document::Segment> newest =
                rebuilt.segments.empty() ? std::nullopt : std::optional(rebuilt.segments.back());
            for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
                for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
                    const qsizetype from = fragment.fragment().position();
                    const qsizetype to = from + fragment.fragment().length();
                    const bool highlighted = newest && from >= newest->location && to <= newest->end();
                    ASSERT_TRUE(highlighted || !newest || to <= newest->location || from >= newest->end())
                        << "a run of text crosses the edge of the newest line at " << from;
                    EXPECT_EQ(fragment.fragment().charFormat().foreground().color(),
                              highlighted ? DesktopTheme::highlight() : DesktopTheme::text())
                        << "at " << from;
                }
            }
        });
    }
}

TEST_F(TextViewFixture, AnchorsOfPrunedEntriesLandOnTheNextLaterOne)
{
    show(lines(1, 5));
    const std::optional<CaptionTimelineTextView::Anchor> anchor = view->anchorAt(view->captionDocument().segments[1].location + 4);
    ASSERT_TRUE(anchor.has_value());
    EXPECT_EQ(anchor->sequence, 2);
    EXPECT_EQ(anchor->offset, 4);

    show(lines(3, 5));
    EXPECT_EQ(view->location(*anchor), view->captionDocument().segments[0].location);

    CaptionTimelineTextView::Anchor later = *anchor;
    later.sequence = 9;
    EXPECT_EQ(view->location(later), view->captionDocument().segments.back().location);
}

TEST_F(TextViewFixture, DroppingTheOldestLineLeavesTheOtherLinesAlone)
{
    // Lines of 65 characters: two to a paragraph, so a text built afresh without the first line
    // would break every paragraph in another place.
    show(lines(1, 1000));
    const QString before = view->captionDocument().text;
    const qsizetype kept = view->captionDocument().segments[1].location;

    struct Change {
        int position, removed, added;
    };
    std::vector<Change> changes;
    QObject::connect(view->document(), &QTextDocument::contentsChange,
                     [&](int position, int removed, int added) { changes.push_back({position, removed, added}); });
    QList<Entry> entries = lines(2, 1000);
    entries.last().text += QStringLiteral(" And more.");
    entries.append(entry(1001, lineText(1001)));
    show(entries);

    const Document& now = view->captionDocument();
    EXPECT_EQ(view->toPlainText(), now.text);
    // Up to the revised line, the text is the old one without the dropped line.
    const qsizetype revised = now.segments[998].location;
    EXPECT_EQ(QStringView(now.text).left(revised), QStringView(before).mid(kept, revised));
    // The document was told of the dropped line and of the paragraph that changed at the end,
    // nothing in between: only those are laid out again.
    const int lastParagraph = view->document()->findBlock(static_cast<int>(revised)).position();
    ASSERT_FALSE(changes.empty());
    for (const Change& change : changes) {
        SCOPED_TRACE(testing::Message() << change.position << " " << change.removed << " " << change.added);
        EXPECT_TRUE((change.position == 0 && change.added == 0 && change.removed == kept) ||
                    change.position >= lastParagraph);
    }
    EXPECT_EQ(view->lastReplacement()->location, revised + entries[998].text.size() - 10);
    EXPECT_TRUE(view->atBottom());
}

TEST_F(TextViewFixture, OnlyTheNewestParagraphKeepsItsShapedGlyphs)
{
    // The numbers of the paragraphs that keep their glyphs between layout and paint.
    const auto cached = [this] {
        std::vector<int> blocks;
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            if (block.layout()->cacheEnabled()) {
                blocks.push_back(block.blockNumber());
            }
        }
        return blocks;
    };
    QList<Entry> entries = lines(1, 40);
    show(entries);
    EXPECT_EQ(cached(), std::vector<int>{view->document()->blockCount() - 1});
    // Revisions of the newest line, new lines that open paragraphs, the oldest dropped: at every
    // step only the last paragraph holds its glyphs, not every paragraph that once was the last.
    for (qint64 next = 41; next <= 46; ++next) {
        SCOPED_TRACE(next);
        entries.last().text += QStringLiteral(" More.");
        show(entries);
        EXPECT_EQ(cached(), std::vector<int>{view->document()->blockCount() - 1});
        entries.removeFirst();
        entries.append(entry(next, lineText(next)));
        show(entries);
        EXPECT_EQ(cached(), std::vector<int>{view->document()->blockCount() - 1});
    }
}

TEST_F(TextViewFixture, FollowsTheNewestLineUntilTheReaderScrollsBack)
{
    show(lines(1, 60));
    EXPECT_TRUE(view->following());
    EXPECT_GT(view->maximumScroll(), 100);
    EXPECT_TRUE(view->atBottom());
    show(lines(1, 80));
    EXPECT_TRUE(view->atBottom());

    // One point up stops following.
    scrollBy(-1);
    EXPECT_FALSE(view->following());
    QCoreApplication::processEvents();
    EXPECT_EQ(reported, std::vector<bool>{false});
    show(lines(1, 90));
    EXPECT_FALSE(view->atBottom());

    // Back to within a point of the bottom with nothing selected: following again.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    EXPECT_TRUE(view->following());
    QCoreApplication::processEvents();
    EXPECT_EQ(reported, (std::vector<bool>{false, true}));
}

TEST_F(TextViewFixture, WheelUpAndPressStopFollowingReleaseAtBottomResumes)
{
    show(lines(1, 60));
    wheel(40);
    EXPECT_FALSE(view->following());
    ASSERT_TRUE(view->readingAnchor().has_value());

    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    ASSERT_TRUE(view->following());

    // A click (press and release without a selection) at the bottom: following resumes.
    const QPoint inside = view->viewport()->rect().center();
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, inside);
    EXPECT_FALSE(view->following());
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, inside);
    EXPECT_TRUE(view->following());

    // Pressed while reading: the release does not resume.
    scrollBy(-50);
    ASSERT_FALSE(view->following());
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    scrollBy(-30);
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, inside);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, inside);
    EXPECT_FALSE(view->following());
}

TEST_F(TextViewFixture, AnchoredLineKeepsItsPlaceWhileLinesAboveChange)
{
    QList<Entry> entries = lines(1, 80);
    show(entries);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    ASSERT_FALSE(view->following());
    const std::optional<CaptionTimelineTextView::Anchor> anchor = view->readingAnchor();
    ASSERT_TRUE(anchor.has_value());
    const double before = screenY(*anchor);
    const double topBefore = view->visibleTop();

    // Lines above the reader grow, the oldest are pruned and new ones arrive.
    for (int i = 10; i < 20; ++i) {
        entries[i].text += QStringLiteral(" And a long revision that wraps onto another line of the pane.");
        entries[i].revision = 2;
    }
    entries.remove(0, 3);
    entries.append(lines(81, 90));
    show(entries);
    EXPECT_FALSE(view->following());
    EXPECT_NEAR(screenY(*anchor), before, 1.0);
    EXPECT_GT(view->visibleTop(), topBefore + 10);

    // Resizing the window keeps the anchored line at the same distance from the top.
    window.resize(260, 300);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->following());
    EXPECT_NEAR(screenY(*anchor), before, 1.0);
}

TEST_F(TextViewFixture, ResizeWhileFollowingStaysAtTheBottom)
{
    show(lines(1, 60));
    window.resize(500, 180);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->following());
    EXPECT_TRUE(view->atBottom());
}

TEST_F(TextViewFixture, SelectionSurvivesAppendsAndCollapsesWhenItsTextIsRevised)
{
    QList<Entry> entries = lines(1, 20);
    show(entries);
    const Document::Segment segment = view->captionDocument().segments[4];
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(static_cast<int>(segment.location + 5));
    cursor.setPosition(static_cast<int>(segment.location + 12), QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    EXPECT_FALSE(view->following());
    const QString selected = view->textCursor().selectedText();
    EXPECT_EQ(selected, QStringLiteral("5 says "));

    entries.append(lines(21, 30));
    show(entries);
    EXPECT_EQ(view->textCursor().selectedText(), selected);
    EXPECT_EQ(view->textCursor().selectionStart(), segment.location + 5);

    // Scrolling to the bottom with a selection does not resume following.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    EXPECT_FALSE(view->following());

    entries[4].text = QStringLiteral("Line 5 was corrected entirely.");
    entries[4].revision = 2;
    show(entries);
    EXPECT_FALSE(view->textCursor().hasSelection());
    EXPECT_EQ(view->textCursor().position(), segment.location + 5);
}

TEST_F(TextViewFixture, NewEpochAndJumpRequestReturnToFollowing)
{
    show(lines(1, 60));
    wheel(40);
    scrollBy(-100);
    ASSERT_FALSE(view->following());

    jump = QUuid::createUuid();
    show(lines(1, 61));
    EXPECT_TRUE(view->following());
    EXPECT_TRUE(view->atBottom());

    scrollBy(-100);
    ASSERT_FALSE(view->following());
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(3);
    cursor.setPosition(9, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);

    epoch = QUuid::createUuid();
    show(lines(500, 540));
    EXPECT_TRUE(view->following());
    EXPECT_TRUE(view->atBottom());
    EXPECT_FALSE(view->textCursor().hasSelection());
    EXPECT_EQ(view->textCursor().position(), view->captionDocument().text.size());
}

// The platform hands an ignored wheel event on to the enclosing view; accepting it keeps it here.
TEST_F(TextViewFixture, WheelIsLeftToTheEnclosingViewAtTheEnds)
{
    const auto wheelAccepted = [this](int deltaY) {
        const QPointF at(view->viewport()->rect().center());
        QWheelEvent event(at, view->viewport()->mapToGlobal(at), QPoint(0, deltaY), QPoint(0, deltaY * 2),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &event);
        return event.isAccepted();
    };
    // A text that fits (maximum scroll at most 1): both directions go to the enclosing view.
    show({entry(1, QStringLiteral("Short."))});
    ASSERT_LE(view->maximumScroll(), 1);
    EXPECT_FALSE(wheelAccepted(60));
    EXPECT_FALSE(wheelAccepted(-60));

    // A long text at its top: up goes out, down scrolls the text.
    show(lines(1, 60));
    view->verticalScrollBar()->setValue(0);
    EXPECT_FALSE(wheelAccepted(60));
    EXPECT_TRUE(wheelAccepted(-60));
    EXPECT_GT(view->verticalScrollBar()->value(), 0);

    // At its bottom: down goes out, up scrolls the text.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    EXPECT_FALSE(wheelAccepted(-60));
    EXPECT_TRUE(wheelAccepted(60));
    EXPECT_LT(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
}

TEST_F(TextViewFixture, RightToLeftAndFontSizeReattributeTheWholeText)
{
    show(lines(1, 3), 16);
    view->updateTimeline(current, epoch, 24, true, jump, QStringLiteral("Welcome"));
    const QTextBlock block = view->document()->begin();
    EXPECT_EQ(block.blockFormat().layoutDirection(), Qt::RightToLeft);
    EXPECT_TRUE(block.blockFormat().alignment() & Qt::AlignRight);
    QTextCursor cursor(view->document());
    cursor.setPosition(2);
    EXPECT_EQ(cursor.charFormat().font().pixelSize(), 24);
}

} // namespace
} // namespace vexa
