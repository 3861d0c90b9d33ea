/*
 * Checks the caption window with Qt Test and GoogleTest at three levels. The first level is the
 * plain layout arithmetic of CaptionPaneLayout and CaptionView's static thresholds. The second is
 * ScrollingCaptionPane and CaptionWorkspace on their own. The third is a whole CaptionView driven
 * through a SubtitleModel that is backed by a SettingsStore in a temporary directory. Texts come
 * from a lookup that echoes key and language, so an assertion can tell which key and language a
 * widget asked for. An event filter counts paint events, which checks that an update repaints only
 * the widgets whose inputs changed. The fixture builds its view once and reuses it, so repeated
 * sizes resize one widget.
 */
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"
#include "ui/CaptionPaneLayout.h"
#include "ui/CaptionTimelineTextView.h"
#include "ui/CaptionView.h"
#include "ui/CaptionWorkspace.h"
#include "ui/ScrollToNewestButton.h"
#include "ui/ScrollingCaptionPane.h"
#include "ui/kit/DesktopButton.h"
#include "ui/kit/DesktopMenu.h"
#include "ui/kit/DesktopMenuList.h"

#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vexa {
namespace {

// The texts of this test: "<key>@<language>", so every lookup shows which key and language it used.
QString lookup(const QString& key, const QString& language)
{
    // Every key, known or not, yields a non-empty text, so a widget showing a lookup result can be
    // matched exactly.
    return key + u'@' + language;
}

// Members are built in declaration order: the directory exists before the store names a file
// inside it, and the store exists before the model takes its address as both of its services.
class CaptionViewFixture : public testing::Test {
protected:
    CaptionViewFixture()
        : store(directory.filePath(QStringLiteral("settings.json"))), model(SubtitleModel::Services{&store, &store})
    {
        // The language is set before any view exists, so the first view is built against a model
        // that already has its interface language and a session.
        model.setLanguage(QStringLiteral("en"));
        model.setSession(AccountSession{QStringLiteral("token"), 4102444800, {}});
    }

    // Builds the view on first use and later only resizes and re-shows it, so a loop over sizes
    // tests resize handling on one widget. EXPECT is used here instead of ASSERT because
    // GoogleTest's ASSERT macros need a function that returns void.
    CaptionView& view(QSize size)
    {
        if (!view_) {
            view_ = std::make_unique<CaptionView>(model, lookup);
        }
        view_->resize(size);
        view_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        return *view_;
    }

    QTemporaryDir directory;
    SettingsStore store;
    SubtitleModel model;
    // Declared last, so it is destroyed first, while the model it was built on still exists.
    std::unique_ptr<CaptionView> view_;
};

TEST(CaptionPaneLayoutTest, WorkedExampleAndMinimums)
{
    // Font 24: minimums 1.4 × 24 + 43 = 76.6; the original pane gets 28 % of 400 = 112.
    const CaptionPaneLayout layout = CaptionPaneLayout::compute(400, 24, 24, 2, true, false);
    EXPECT_NEAR(layout.minimumOriginal, 76.6, 1e-9);
    EXPECT_NEAR(layout.minimumRow, 76.6, 1e-9);
    // Two targets share one row; the workspace test below puts three targets in two rows.
    EXPECT_EQ(layout.rows, 1);
    EXPECT_FALSE(layout.scrolls);
    EXPECT_NEAR(layout.originalHeight, 112, 1e-9);
    // 278 = 400 − 112 − 10: the original pane and one 10-point gap come off, and the single row
    // takes the rest.
    EXPECT_NEAR(layout.rowHeight, 278, 1e-9);

    // Never more than 170 for the original pane; small fonts keep the 65-point floor.
    const CaptionPaneLayout tall = CaptionPaneLayout::compute(1000, 16, 16, 1, true, false);
    EXPECT_NEAR(tall.originalHeight, 170, 1e-9);
    // With the last flag false the row minimum is 65.4 (1.4 × 16 + 43); with it true the same font
    // gives exactly 65.
    EXPECT_NEAR(tall.minimumRow, 1.4 * 16 + 43, 1e-9);
    EXPECT_NEAR(CaptionPaneLayout::compute(1000, 16, 16, 1, true, true).minimumRow, 65, 1e-9);
    // 820: the original pane is capped at 170 and one 10-point gap separates it from the row.
    EXPECT_NEAR(tall.rowHeight, 1000 - 170 - 10, 1e-9);

    // No targets still means one row; without the original pane it takes everything.
    const CaptionPaneLayout alone = CaptionPaneLayout::compute(300, 22, 22, 0, false, true);
    EXPECT_EQ(alone.rows, 1);
    EXPECT_EQ(alone.originalHeight, 0);
    // Without an original pane no gap is subtracted either, so the row gets the full 300.
    EXPECT_NEAR(alone.rowHeight, 300, 1e-9);

    // Eight targets at 40 points need 4 rows of 99 plus the original pane: more than 300.
    const CaptionPaneLayout crowded = CaptionPaneLayout::compute(300, 40, 40, 8, true, false);
    EXPECT_TRUE(crowded.scrolls);
    // 99 = 1.4 × 40 + 43. The needed height is three gaps between four rows (30), four rows of 99
    // (396), the original pane at its 99 minimum and the gap below it (109): 535 in all.
    EXPECT_NEAR(crowded.needed, 3 * 10 + 4 * 99 + 99 + 10, 1e-9);
    // When the panes scroll, the content height grows to what is needed and does not stay at the
    // 300 available.
    EXPECT_NEAR(crowded.height, crowded.needed, 1e-9);
    // Within one point is still a fit.
    EXPECT_FALSE(CaptionPaneLayout::compute(crowded.needed - 1, 40, 40, 8, true, false).scrolls);
}

TEST(CaptionViewStatics, SurfaceOpacityAndCompactThresholds)
{
    // The results fit x / (1 + x) with x held at 0.4 or more: 0.2 and 0.4 both give about 0.286
    // and 0.8 gives about 0.444. 1.0 returns exactly 1, not 0.5, so a fully opaque setting stays
    // fully opaque.
    EXPECT_NEAR(CaptionView::surfaceOpacity(0.2), 0.4 / 1.4, 1e-9);
    EXPECT_NEAR(CaptionView::surfaceOpacity(0.4), 0.4 / 1.4, 1e-9);
    EXPECT_NEAR(CaptionView::surfaceOpacity(0.8), 0.8 / 1.8, 1e-9);
    EXPECT_EQ(CaptionView::surfaceOpacity(1.0), 1.0);
    // Compact when the width is under 760 or the height is under 560. Either one alone is enough,
    // and 760 × 560 is the smallest size that is not compact.
    EXPECT_TRUE(CaptionView::isCompact({759, 800}));
    EXPECT_TRUE(CaptionView::isCompact({900, 559}));
    EXPECT_FALSE(CaptionView::isCompact({760, 560}));
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // Event filters see an event before the widget's own handler, so every paint delivered to the
    // widget passes through here.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    // Public so a test can read it and reset it between phases.
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        // Returning false lets the paint reach the widget, so counting never changes what is
        // drawn.
        return false;
    }
};

TEST(CaptionWorkspaceTest, NewCaptionsRepaintTheTextOnlyAndAHeaderChangeThePane)
{
    ScrollingCaptionPane pane;
    pane.resize(400, 300);
    ScrollingCaptionPane::Inputs inputs;
    inputs.title = QStringLiteral("English");
    inputs.entries = {CaptionTimeline::Entry{1, 1, QStringLiteral("Good morning"), false}};
    pane.setInputs(inputs);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    // The wait lets the paints caused by showing finish before the counters are attached, so the
    // counters see only what the update causes.
    QTest::qWait(50);

    PaintCounter title(pane.titleLabel());
    PaintCounter text(pane.textView()->viewport());
    PaintCounter surface(&pane);
    // Same first number, a new second number and longer text: one existing entry is revised, not
    // added.
    inputs.entries.front() = CaptionTimeline::Entry{1, 2, QStringLiteral("Good morning everyone"), false};
    pane.setInputs(inputs);
    QTest::qWait(50);
    EXPECT_GT(text.paints, 0);
    // The title did not change, so its label must not repaint.
    EXPECT_EQ(title.paints, 0);
    // Opaque, the text covers the surface beneath it: the pane's own background is not painted again.
    EXPECT_EQ(surface.paints, 0);
    EXPECT_EQ(pane.textView()->toPlainText(), QStringLiteral("Good morning everyone"));

    // See-through, what lies beneath the text shows through it and is painted with it.
    inputs.surfaceOpacity = 0.5;
    pane.setInputs(inputs);
    QTest::qWait(50);
    // Reset after the opacity change, because the repaint that change causes is not what is being
    // measured.
    surface.paints = 0;
    inputs.entries.front() = CaptionTimeline::Entry{1, 3, QStringLiteral("Good morning to you all"), false};
    pane.setInputs(inputs);
    QTest::qWait(50);
    EXPECT_GT(surface.paints, 0);
    // Back to opaque, so the title check below runs in the opaque case.
    inputs.surfaceOpacity = 1;
    pane.setInputs(inputs);

    inputs.title = QStringLiteral("Englisch");
    pane.setInputs(inputs);
    QTest::qWait(50);
    EXPECT_EQ(pane.titleLabel()->text(), QStringLiteral("Englisch"));
    // A changed title repaints the label and updates its text.
    EXPECT_GT(title.paints, 0);
}

TEST(CaptionWorkspaceTest, ThreeTargetsLeaveAnEmptyHalfAndPanesKeepTheirIdentity)
{
    CaptionWorkspace workspace;
    workspace.resize(610, 500);
    workspace.show();
    CaptionWorkspace::Content content;
    content.original = ScrollingCaptionPane::Inputs{};
    for (const char* target : {"en", "ja", "fr"}) {
        content.targets.emplace_back(QString::fromLatin1(target), ScrollingCaptionPane::Inputs{});
    }
    workspace.setContent(content);
    const CaptionPaneLayout& layout = workspace.paneLayout();
    // Three targets need two rows of two slots.
    ASSERT_EQ(layout.rows, 2);
    ScrollingCaptionPane* en = workspace.pane(QStringLiteral("en"));
    ScrollingCaptionPane* ja = workspace.pane(QStringLiteral("ja"));
    ScrollingCaptionPane* fr = workspace.pane(QStringLiteral("fr"));
    ASSERT_TRUE(en && ja && fr);
    // Half width: (610 − 10) / 2 = 300.
    EXPECT_EQ(en->geometry(), QRect(0, qRound(layout.originalHeight + 10), 300, qRound(layout.rowHeight)));
    // The second pane starts after the first pane's 300 points and the 10-point gap.
    EXPECT_EQ(ja->geometry().left(), 310);
    // The third pane wraps to the second row and keeps half width, leaving the right half empty
    // instead of stretching.
    EXPECT_EQ(fr->geometry().left(), 0);
    EXPECT_EQ(fr->geometry().width(), 300);
    EXPECT_GT(fr->geometry().top(), en->geometry().bottom());
    EXPECT_EQ(workspace.originalPane()->height(), qRound(layout.originalHeight));

    // Dropping a target keeps the other panes (and their scroll state) as they were.
    content.targets.erase(content.targets.begin() + 1);
    workspace.setContent(content);
    // The same pointers come back: panes are matched by target code, not rebuilt on each
    // setContent.
    EXPECT_EQ(workspace.pane(QStringLiteral("en")), en);
    EXPECT_EQ(workspace.pane(QStringLiteral("fr")), fr);
    EXPECT_EQ(workspace.pane(QStringLiteral("ja")), nullptr);
    // With "ja" gone, "fr" moves into the second slot of the first row.
    EXPECT_EQ(fr->geometry().left(), 310);
}

TEST_F(CaptionViewFixture, CompactLayoutBelowThresholds)
{
    for (QSize size : {QSize(759, 800), QSize(900, 559)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        // Both sizes resize the same view, so the second iteration tests a compact-to-compact
        // resize.
        CaptionView& shown = view(size);
        EXPECT_TRUE(shown.compact());
        // Compact values are a 150-wide source menu, 10-point margins and 7-point spacing; the
        // wide view below expects 189, 18 and 14.
        EXPECT_EQ(shown.sourceMenu()->menuWidth(), 150);
        EXPECT_FALSE(shown.resizeHintLabel()->isVisible());
        EXPECT_EQ(shown.layout()->contentsMargins().left(), 10);
        EXPECT_EQ(shown.layout()->spacing(), 7);
        EXPECT_TRUE(shown.startStopButton()->buttonStyle().compact);
    }
    // The same widget grown past both thresholds must undo every compact setting.
    CaptionView& wide = view({1060, 720});
    EXPECT_FALSE(wide.compact());
    EXPECT_EQ(wide.sourceMenu()->menuWidth(), 189);
    EXPECT_TRUE(wide.resizeHintLabel()->isVisible());
    EXPECT_EQ(wide.layout()->contentsMargins().left(), 18);
    EXPECT_EQ(wide.layout()->spacing(), 14);
}

TEST_F(CaptionViewFixture, PanesFollowTheModel)
{
    // Targets are set before the view is built, so the first layout already holds these three
    // panes.
    model.setTargets({QStringLiteral("ar"), QStringLiteral("pt_BR"), QStringLiteral("ja")});
    CaptionView& shown = view({1060, 720});
    CaptionWorkspace* workspace = shown.workspace();
    ScrollingCaptionPane* original = workspace->originalPane();
    ASSERT_NE(original, nullptr);
    // The original pane's texts come through the lookup in the interface language, hence the @en
    // suffixes.
    EXPECT_EQ(original->inputs().title, QStringLiteral("original@en"));
    EXPECT_EQ(original->inputs().trailingLabel, QStringLiteral("both@en"));
    EXPECT_EQ(original->inputs().placeholder, QStringLiteral("welcome@en"));

    ScrollingCaptionPane* arabic = workspace->pane(QStringLiteral("ar"));
    ASSERT_NE(arabic, nullptr);
    // Arabic's title is the language's own name in its script, not a lookup result. The pane is
    // right-to-left and its title is accented.
    EXPECT_EQ(arabic->inputs().title, QStringLiteral("العربية"));
    EXPECT_TRUE(arabic->inputs().rightToLeft);
    EXPECT_TRUE(arabic->inputs().accentTitle);
    // Each pane waits in its own language.
    EXPECT_EQ(arabic->inputs().placeholder, QStringLiteral("subtitle_waiting_translation@ar"));
    ScrollingCaptionPane* portuguese = workspace->pane(QStringLiteral("pt_BR"));
    ASSERT_NE(portuguese, nullptr);
    // pt_BR shows the bare code as its title, but its placeholder is looked up under the language
    // part "pt" alone.
    EXPECT_EQ(portuguese->inputs().title, QStringLiteral("pt_BR"));
    EXPECT_EQ(portuguese->inputs().placeholder, QStringLiteral("subtitle_waiting_translation@pt"));
    EXPECT_FALSE(portuguese->inputs().rightToLeft);
    // With no captions yet, the text view shows the placeholder.
    EXPECT_EQ(portuguese->textView()->toPlainText(), QStringLiteral("subtitle_waiting_translation@pt"));

    // Hiding the original pane and switching the language re-render at once.
    model.setShowOriginal(false);
    // originalPane returns null as soon as the model hides it, with no event loop pass in between.
    EXPECT_EQ(workspace->originalPane(), nullptr);
    model.setLanguage(QStringLiteral("ja"));
    // Button texts switch to the new language at once, again without waiting for events.
    EXPECT_EQ(shown.startStopButton()->text(), QStringLiteral("start@ja"));
    EXPECT_EQ(shown.originalButton()->text(), QStringLiteral("show_original@ja"));

    model.setOpacity(0.2);
    // 0.2 is raised to the 0.4 floor before mapping, giving the same value as
    // CaptionView::surfaceOpacity(0.2).
    EXPECT_NEAR(arabic->inputs().surfaceOpacity, 0.4 / 1.4, 1e-9);
}

TEST_F(CaptionViewFixture, CaptionOutlineIsOffByDefaultAndDrawsADarkRimAroundTheText)
{
    model.setTargets({QStringLiteral("en")});
    CaptionView& shown = view({1060, 720});
    ScrollingCaptionPane* english = shown.workspace()->pane(QStringLiteral("en"));
    ASSERT_NE(english, nullptr);
    EXPECT_FALSE(model.captionOutline());
    EXPECT_FALSE(english->textOutline());

    model.applyMessage(nlohmann::json::parse(
        R"({"type":"translation","target":"en","sequence":1,"revision":0,"text":"Legible over anything","final":true})"));
    model.setOpacity(0.4);

    // The pane rendered over white at 40 %: the surface lets the white through as light grey, the text
    // is light, so whatever is darker than that is the rim.
    const auto darkPixels = [&] {
        QCoreApplication::processEvents();
        // The whole pane is rendered, surface and text together, so a rim drawn around the text
        // counts.
        QWidget* text = english;
        QImage image(text->size(), QImage::Format_ARGB32_Premultiplied);
        // White fill first, so see-through parts come out light instead of black and are not
        // counted as dark.
        image.fill(Qt::white);
        text->render(&image);
        int dark = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Grey levels below 96 on the 0–255 scale count as dark; the comparison adds 0 or
                // 1.
                dark += qGray(image.pixel(x, y)) < 96;
            }
        }
        return dark;
    };
    const int plain = darkPixels();
    model.setCaptionOutline(true);
    EXPECT_TRUE(english->textOutline());
    // The setting reaches the original pane as well as the target panes.
    EXPECT_TRUE(shown.workspace()->originalPane()->textOutline());
    const int outlined = darkPixels();
    // The 200-pixel margin means a few stray dark pixels cannot pass the check.
    EXPECT_GT(outlined, plain + 200) << plain << " dark pixels without the outline, " << outlined << " with it";
    // The model writes the setting to the store as soon as it changes.
    EXPECT_EQ(store.boolean(QStringLiteral("captionOutline")), true);

    // Panes that come later carry it too; turning it off takes it from every pane.
    model.setTargets({QStringLiteral("en"), QStringLiteral("fr")});
    EXPECT_TRUE(shown.workspace()->pane(QStringLiteral("fr"))->textOutline());
    model.setCaptionOutline(false);
    EXPECT_FALSE(english->textOutline());
    EXPECT_FALSE(shown.workspace()->pane(QStringLiteral("fr"))->textOutline());
}

TEST_F(CaptionViewFixture, CaptionMessagesRepaintOnlyThePanesTheyChange)
{
    // Realtime mode, with a status already set, so the messages below arrive into a steady window.
    model.setTranslationMode(TranslationMode::realtime);
    model.setTargets({QStringLiteral("es"), QStringLiteral("ja")});
    model.setStatusKey(QStringLiteral("live"));
    CaptionView& shown = view({1060, 720});
    // Lets the first paints finish before the counters are attached.
    QTest::qWait(50);

    PaintCounter button(shown.settingsButton());
    PaintCounter status(shown.statusLabel());
    PaintCounter original(shown.workspace()->originalPane()->textView()->viewport());
    PaintCounter spanish(shown.workspace()->pane(QStringLiteral("es"))->textView()->viewport());
    PaintCounter japanese(shown.workspace()->pane(QStringLiteral("ja"))->textView()->viewport());
    // Each translation publishes the status again, here unchanged.
    model.applyMessage({{"type", "transcript"}, {"sequence", 1}, {"revision", 1}, {"text", "Good morning"}});
    model.applyMessage(
        {{"type", "translation"}, {"target", "es"}, {"sequence", 1}, {"revision", 1}, {"text", "Buenos días"}});
    QTest::qWait(50);
    EXPECT_EQ(shown.workspace()->pane(QStringLiteral("es"))->textView()->toPlainText(), QStringLiteral("Buenos días"));
    // The original and Spanish panes changed, so their text viewports repaint.
    EXPECT_GT(original.paints, 0);
    EXPECT_GT(spanish.paints, 0);
    // Japanese got no message, and the button and the unchanged status must stay unpainted too.
    EXPECT_EQ(japanese.paints, 0);
    EXPECT_EQ(button.paints, 0);
    EXPECT_EQ(status.paints, 0);

    // A status that does change is shown at once.
    model.setStatusKey(QStringLiteral("translation_degraded"));
    // The label changes at once, without waiting for events.
    EXPECT_EQ(shown.statusLabel()->text(), QStringLiteral("translation_degraded@en"));
}

TEST_F(CaptionViewFixture, EightTargetsAtLargeFontScroll)
{
    model.setTargets({QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ja"), QStringLiteral("ko"),
                      QStringLiteral("fr"), QStringLiteral("de"), QStringLiteral("es"), QStringLiteral("ar")});
    model.setFontSize(40);
    model.setTranslationFontSize(40);
    // As in the layout example, four rows of 99 plus gaps need more height than this 420-high
    // window offers.
    CaptionView& shown = view({620, 420});
    EXPECT_TRUE(shown.workspace()->paneLayout().scrolls);
    // The scroll bar is forced on while the panes scroll.
    EXPECT_EQ(shown.workspace()->scrollArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // The scrolled widget is taller than the visible workspace.
    EXPECT_GT(shown.workspace()->scrollArea()->widget()->height(), shown.workspace()->height());
}

TEST_F(CaptionViewFixture, FontButtonsClampAndToggles)
{
    // Two larger clicks: 38 → 40 → 40 for captions, which stop at 40, and 18 → 20 → 22 for
    // translations.
    model.setFontSize(38);
    model.setTranslationFontSize(18);
    CaptionView& shown = view({1060, 720});
    QTest::mouseClick(shown.largerButton(), Qt::LeftButton);
    QTest::mouseClick(shown.largerButton(), Qt::LeftButton);
    EXPECT_EQ(model.fontSize(), 40);
    EXPECT_EQ(model.translationFontSize(), 22);
    // Five smaller clicks: 40 → 30 in steps of 2, and 22 → 20 → 18 → 16, where translations stop
    // at 16.
    for (int i = 0; i < 5; ++i) {
        QTest::mouseClick(shown.smallerButton(), Qt::LeftButton);
    }
    EXPECT_EQ(model.fontSize(), 30);
    EXPECT_EQ(model.translationFontSize(), 16);
    // The label uses the minus sign U+2212, not a hyphen.
    EXPECT_EQ(shown.smallerButton()->text(), QStringLiteral("A\u2212"));
    // Persisted by the model.
    EXPECT_EQ(store.number(QStringLiteral("translationFontSize")), 16);

    // Compared with the starting value, whatever the store held, so the test holds for either
    // default.
    const bool pinned = model.pinned();
    QTest::mouseClick(shown.pinButton(), Qt::LeftButton);
    EXPECT_EQ(model.pinned(), !pinned);
    EXPECT_EQ(store.boolean(QStringLiteral("pinned")), !pinned);
    EXPECT_EQ(shown.pinButton()->buttonStyle().selected, !pinned);
    // The label names the state the button now shows: "pinned" after pinning, "pin" after
    // unpinning.
    EXPECT_EQ(shown.pinButton()->text(), pinned ? QStringLiteral("pin@en") : QStringLiteral("pinned@en"));

    // The source menu only accepts the three sources.
    shown.sourceMenu()->setExpanded(true);
    ASSERT_NE(shown.sourceMenu()->list(), nullptr);
    // The first entry of the opened list is the microphone.
    QTest::mouseClick(shown.sourceMenu()->list()->findChildren<DesktopButton*>().at(0), Qt::LeftButton);
    EXPECT_EQ(model.source(), SubtitleModel::Source::microphone);
    EXPECT_EQ(shown.sourceMenu()->title(), QStringLiteral("microphone@en"));

    int settingsRequests = 0;
    // settingsRequested is emitted once for each click on the settings button.
    QObject::connect(&shown, &CaptionView::settingsRequested, [&] { ++settingsRequests; });
    QTest::mouseClick(shown.settingsButton(), Qt::LeftButton);
    EXPECT_EQ(settingsRequests, 1);
}

TEST_F(CaptionViewFixture, DisabledStatesInDemoAndWhileBusy)
{
    CaptionView& shown = view({1060, 720});
    EXPECT_TRUE(shown.startStopButton()->isEnabled());
    // The demo disables starting and replaces the status text.
    model.toggleDemo();
    ASSERT_TRUE(model.demo());
    EXPECT_FALSE(shown.startStopButton()->isEnabled());
    EXPECT_EQ(shown.statusLabel()->text(), QStringLiteral("demo_status@en"));
    // The demo fills the panes with sample captions.
    EXPECT_FALSE(shown.workspace()->originalPane()->inputs().entries.isEmpty());
    // The second toggle leaves the demo and re-enables start.
    model.toggleDemo();
    EXPECT_TRUE(shown.startStopButton()->isEnabled());

    model.setBusy(true);
    EXPECT_FALSE(shown.startStopButton()->isEnabled());
    EXPECT_FALSE(shown.logoutButton()->isEnabled());
    EXPECT_FALSE(shown.sourceMenu()->isEnabled());
    // A disabled source menu is also drawn at 0.4 opacity.
    EXPECT_DOUBLE_EQ(shown.sourceMenu()->wholeOpacity(), 0.4);
    model.setBusy(false);
    EXPECT_TRUE(shown.sourceMenu()->isEnabled());
    EXPECT_TRUE(shown.logoutButton()->isEnabled());
}

TEST_F(CaptionViewFixture, MinimalModeShowsOnlyPanesAndOffersItsExit)
{
    // The original pane is switched off before minimal mode starts.
    model.setShowOriginal(false);
    CaptionView& shown = view({1060, 720});
    model.setMinimal(true);
    EXPECT_FALSE(shown.header()->isVisible());
    EXPECT_FALSE(shown.toolbar()->isVisible());
    EXPECT_FALSE(shown.statusLine()->isVisible());
    // Even so, minimal mode has an original pane.
    ScrollingCaptionPane* original = shown.workspace()->originalPane();
    ASSERT_NE(original, nullptr);
    // In minimal mode the original pane's trailing label is cleared.
    EXPECT_EQ(original->inputs().trailingLabel, std::nullopt);
    EXPECT_EQ(shown.layout()->contentsMargins().left(), 10);
    // The panes take the whole strip.
    shown.resize(900, 240);
    QCoreApplication::processEvents();
    EXPECT_TRUE(original->isVisible());
    // The workspace fills the window less 10-point margins on both sides, 240 − 20 = 220, with one
    // point allowed for rounding.
    EXPECT_GE(shown.workspace()->height(), 240 - 2 * 10 - 1);
    EXPECT_GE(shown.workspace()->width(), 900 - 2 * 10 - 1);
    EXPECT_GT(original->height(), 0);
    EXPECT_TRUE(shown.workspace()->pane(QStringLiteral("en"))->isVisible());

    // The pointer leaves the window: no exit button; it comes back: the button appears.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&shown, &leave);
    EXPECT_FALSE(shown.exitMinimalButton()->isVisible());
    // All three positions are the same point inside the window; only the enter itself matters
    // here.
    QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), QPointF(50, 50));
    QCoreApplication::sendEvent(&shown, &enter);
    ASSERT_TRUE(shown.exitMinimalButton()->isVisible());
    // 12 points from the top and right edges; QRect::right() is left + width − 1, hence the extra
    // − 1.
    EXPECT_EQ(shown.exitMinimalButton()->geometry().top(), 12);
    EXPECT_EQ(shown.exitMinimalButton()->geometry().right(), shown.width() - 12 - 1);
    QTest::mouseClick(shown.exitMinimalButton(), Qt::LeftButton);
    // The click leaves minimal mode, hides the button and brings the header back.
    EXPECT_FALSE(model.minimal());
    EXPECT_FALSE(shown.exitMinimalButton()->isVisible());
    EXPECT_TRUE(shown.header()->isVisible());
}

} // namespace
} // namespace vexa
