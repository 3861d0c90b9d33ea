/*
 * Tests for the desktop widget kit, from pure layout and style calculations to widgets driven as a
 * user or assistive technology would drive them. The flow layout and the button style are first
 * checked as plain functions against tables of worked numbers, then as real widgets placed by a
 * layout or painted into images. Choices, buttons and the menu are also read back through
 * QAccessible interfaces, which must show the state the widgets hold. MenuFixture gives its tests
 * one shown window with a menu above a label and records, in order, every value the menu reports.
 * The last test opens an alert inside its window and follows it until it is closed.
 */
#include "ui/kit/DesktopBrand.h"
#include "ui/kit/DesktopButton.h"
#include "ui/kit/DesktopChoice.h"
#include "ui/kit/DesktopFlow.h"
#include "ui/kit/DesktopInput.h"
#include "ui/kit/DesktopMenu.h"
#include "ui/kit/DesktopMenuList.h"
#include "ui/kit/DesktopSymbol.h"
#include "ui/kit/DesktopTheme.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/InWindowAlert.h"

#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vexa {
namespace {

// --- flow arrangement ---------------------------------------------------------------------------

struct FlowCase {
    // Printed through SCOPED_TRACE so a failure names its table row.
    const char* name;
    // Ideal sizes of the children, in the order they are placed.
    std::vector<QSizeF> sizes;
    double width;
    // Gap between neighbours in a row and between rows.
    double spacing;
    // Expected top-left corner of each child, relative to the flow's origin.
    std::vector<QPointF> points;
    // Expected total size: always the given width, with a height that spans every row.
    QSizeF size;
};

TEST(DesktopFlowTest, ArrangementTable)
{
    // Worked example: 100 + 8 + 100 = 208, and the third child would end at 208 + 8 + 100 = 316 >
    // 300, so it wraps. The new row starts below the tallest child of the first row, at 38 + 8 =
    // 46, and the total height is 46 + 30 = 76. A child wider than the row still goes at x 0 on a
    // row of its own, and the next child starts a new row: 15 + 12 + 5 = 32.
    const std::vector<FlowCase> cases{
        {"worked example", {{100, 30}, {100, 38}, {100, 30}}, 300, 8, {{0, 0}, {108, 0}, {0, 46}}, {300, 76}},
        {"no children", {}, 300, 8, {}, {300, 0}},
        // 108 + 192 = 300: ends exactly at the edge, stays.
        {"exact fit stays", {{100, 20}, {192, 20}}, 300, 8, {{0, 0}, {108, 0}}, {300, 20}},
        {"one point more wraps", {{100, 20}, {193, 20}}, 300, 8, {{0, 0}, {0, 28}}, {300, 48}},
        // The spacing after a child is not counted against the row.
        {"trailing spacing ignored", {{146, 10}, {146, 10}}, 300, 8, {{0, 0}, {154, 0}}, {300, 10}},
        {"over-wide child alone", {{50, 10}, {400, 12}, {50, 10}}, 300, 5, {{0, 0}, {0, 15}, {0, 32}}, {300, 42}},
        {"over-wide first child", {{400, 12}, {10, 10}}, 300, 5, {{0, 0}, {0, 17}}, {300, 27}},
    };
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs through the static arrangement alone, with no widgets involved.
        const DesktopFlow::Arrangement arrangement = DesktopFlow::arrange(c.sizes, c.width, c.spacing);
        EXPECT_EQ(arrangement.points, c.points);
        EXPECT_EQ(arrangement.size, c.size);
    }
}

// A widget with a fixed ideal size, as the flow measures it.
class Block : public QWidget {
public:
    Block(QSize size, QWidget* parent) : QWidget(parent), size_(size) {}
    // The flow places each child at this size, so the expected geometry below is exact.
    QSize sizeHint() const override { return size_; }

private:
    QSize size_;
};

TEST(DesktopFlowTest, PlacesWidgetsAtIdealSizeAndReportsHeightForWidth)
{
    QWidget container;
    auto* flow = new DesktopFlow(8, &container);
    // With zero margins the rectangles match the arrangement table's numbers, shifted only by the
    // origin passed to setGeometry.
    flow->setContentsMargins(0, 0, 0, 0);
    std::vector<Block*> blocks;
    for (QSize size : {QSize(100, 30), QSize(100, 38), QSize(100, 30)}) {
        blocks.push_back(new Block(size, &container));
        flow->addWidget(blocks.back());
    }
    // Same children as the worked example, so the same height of 76.
    EXPECT_EQ(flow->heightForWidth(300), 76);
    // At 400 all three fit in one row (316 ≤ 400), and the height is the tallest child, 38.
    EXPECT_EQ(flow->heightForWidth(400), 38);
    // Without a proposed width the flow reports the default width.
    EXPECT_EQ(flow->sizeHint().width(), 1060);
    // The origin (10, 20) is added to every point from the arrangement.
    flow->setGeometry(QRect(10, 20, 300, 76));
    EXPECT_EQ(blocks[0]->geometry(), QRect(10, 20, 100, 30));
    // 10 + 108 = 118.
    EXPECT_EQ(blocks[1]->geometry(), QRect(118, 20, 100, 38));
    // 20 + 46 = 66: the wrapped row of the worked example, moved by the origin.
    EXPECT_EQ(blocks[2]->geometry(), QRect(10, 66, 100, 30));
    // A hidden child takes no place.
    blocks[1]->hide();
    flow->setGeometry(QRect(0, 0, 300, 76));
    // Only visible children are arranged, so the third child moves into the hidden one's place at
    // x 108.
    EXPECT_EQ(blocks[2]->geometry(), QRect(108, 0, 100, 30));
}

TEST(DesktopFlowTest, EmptyFlowHasNoHeight)
{
    QWidget container;
    DesktopFlow flow(8, &container);
    EXPECT_EQ(flow.heightForWidth(500), 0);
    // Matches the "no children" table row: the default width and zero height.
    EXPECT_EQ(flow.sizeHint(), QSize(1060, 0));
}

// --- button style ---------------------------------------------------------------------------------

TEST(DesktopButtonStyleTest, WholeOpacityTable)
{
    // One row per combination of the two flags, with the opacity the style must give it.
    struct Row {
        bool enabled;
        bool pressed;
        double opacity;
    };
    // Pressing dims an enabled button to 0.65; a disabled one stays at 0.4 whether pressed or not.
    for (const Row& row : {Row{true, false, 1.0}, Row{true, true, 0.65}, Row{false, false, 0.4}, Row{false, true, 0.4}}) {
        SCOPED_TRACE(testing::Message() << "enabled " << row.enabled << " pressed " << row.pressed);
        EXPECT_DOUBLE_EQ(DesktopButtonStyle::wholeOpacity(row.enabled, row.pressed), row.opacity);
    }
}

TEST(DesktopButtonStyleTest, FillLabelAndOutline)
{
    // The third value becomes the fill's alpha, as the plain case below shows with 0.5.
    const DesktopButtonStyle primarySelected{true, true, 1.0, false};
    EXPECT_EQ(primarySelected.fillColor(), DesktopTheme::accent());
    EXPECT_EQ(primarySelected.labelColor(), DesktopTheme::highlight());
    EXPECT_EQ(primarySelected.outlineColor(), DesktopTheme::selectedBorder());
    EXPECT_EQ(primarySelected.labelFont().weight(), QFont::DemiBold);

    const DesktopButtonStyle selected{false, true, 1.0, false};
    EXPECT_EQ(selected.fillColor(), DesktopTheme::selected());

    const DesktopButtonStyle plain{false, false, 0.5, true};
    // Colour and alpha are compared apart because the fill keeps the control colour but carries
    // the style's opacity.
    EXPECT_EQ(plain.fillColor().rgb(), DesktopTheme::control().rgb());
    EXPECT_NEAR(plain.fillColor().alphaF(), 0.5, 0.01);
    // Outside the selected state the outline is fully transparent.
    EXPECT_EQ(plain.outlineColor().alpha(), 0);
    EXPECT_EQ(plain.labelColor(), DesktopTheme::text());
    EXPECT_EQ(plain.labelFont().pixelSize(), 11);
    EXPECT_EQ(plain.horizontalPadding(), 9);
    EXPECT_EQ(plain.minimumHeight(), 30);
    // A default-constructed style is the baseline: 13 px label and 38 px height, against 11 and 30
    // in the plain case.
    EXPECT_EQ((DesktopButtonStyle{}.labelFont().pixelSize()), 13);
    EXPECT_EQ((DesktopButtonStyle{}.minimumHeight()), 38);
}

TEST(DesktopButtonTest, DisabledAndPressedIsDrawnAtDisabledOpacity)
{
    QWidget container;
    auto* button = new DesktopButton(QStringLiteral("Start"), DesktopButtonStyle{}, &container);
    // Shown so the mouse press reaches the button.
    container.show();
    EXPECT_DOUBLE_EQ(button->wholeOpacity(), 1.0);
    // A press with no release leaves the button down, which gives the pressed opacity of 0.65.
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(button->wholeOpacity(), 0.65);
    // Disabling the surrounding container disables the button too.
    container.setEnabled(false);
    // Down while disabled: the table gives 0.4, not 0.65.
    button->setDown(true);
    EXPECT_DOUBLE_EQ(button->wholeOpacity(), 0.4);
    container.setEnabled(true);
    button->setDown(false);
    EXPECT_DOUBLE_EQ(button->wholeOpacity(), 1.0);
}

TEST(DesktopButtonTest, WholeRectangleTakesClicksEvenWithoutFill)
{
    // Zero fill opacity, so nothing visible is drawn under most of the rectangle.
    DesktopButton button(QStringLiteral("Export"), DesktopButtonStyle{false, false, 0.0, false});
    button.resize(120, 38);
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    // The corner lies outside the rounded fill and beside the label; it still counts.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
    // On the label itself.
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
    EXPECT_EQ(clicks, 2);
    // The style's minimum height of 38 holds after the resize.
    EXPECT_GE(button.height(), 38);
}

TEST(DesktopButtonTest, PaintsFillAndOutline)
{
    // An empty label keeps text away from the sampled pixels.
    DesktopButton button(QString(), DesktopButtonStyle{true, true, 1.0, false});
    button.resize(100, 40);
    // grab renders the widget without showing it.
    const QImage image = button.grab().toImage();
    // Inside the fill, away from the label and the outline.
    EXPECT_EQ(image.pixelColor(50, 10).rgb(), DesktopTheme::accent().rgb());
    // The outline runs along the top edge.
    EXPECT_EQ(image.pixelColor(50, 0).rgb(), DesktopTheme::selectedBorder().rgb());

    DesktopButton transparent(QString(), DesktopButtonStyle{false, false, 0.0, false});
    transparent.resize(100, 40);
    // A transparent target, so any pixel with alpha comes from the button's own painting.
    QImage clear(100, 40, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    // Without the window background, only what the button itself draws.
    transparent.render(&clear, QPoint(), QRegion(), QWidget::DrawChildren);
    // Zero fill opacity leaves the inside of the button untouched.
    EXPECT_EQ(clear.pixelColor(50, 10).alpha(), 0);
}

// --- choice ---------------------------------------------------------------------------------------

TEST(DesktopChoiceTest, LayoutFollowsPresenceOfDetail)
{
    // Counts action calls from both choices in this test.
    int runs = 0;
    // An empty but present detail string already selects the radio layout; only std::nullopt gives
    // the single-line layout.
    DesktopChoice radio(QStringLiteral("Realtime"), QString(), true, [&] { ++runs; });
    EXPECT_TRUE(radio.radioLayout());
    EXPECT_EQ(radio.indicator()->name(), QStringLiteral("largecircle.fill.circle"));
    radio.setSelected(false);
    EXPECT_EQ(radio.indicator()->name(), QStringLiteral("circle"));

    DesktopChoice line(QStringLiteral("English"), std::nullopt, false, [&] { ++runs; });
    EXPECT_FALSE(line.radioLayout());
    line.resize(200, 38);
    line.show();
    // In the single-line layout the indicator appears only while the choice is selected.
    EXPECT_FALSE(line.indicator()->isVisible());
    line.setSelected(true);
    EXPECT_TRUE(line.indicator()->isVisible());
    EXPECT_EQ(line.indicator()->name(), QStringLiteral("checkmark"));

    // Clicking runs the action but never changes the selection by itself.
    QTest::mouseClick(&line, Qt::LeftButton, {}, QPoint(2, 2));
    // The click ran the action exactly once.
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(line.selected());
    // isChecked follows the selection, which the click left as it was.
    EXPECT_TRUE(line.isChecked());
}

TEST(DesktopChoiceTest, SelectedChoiceIsReportedToAssistiveTechnology)
{
    DesktopChoice choice(QStringLiteral("Deutsch"), std::nullopt, true, [] {});
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&choice);
    ASSERT_NE(accessible, nullptr);
    // The accessible checked state mirrors the selection and is read again after it changes.
    EXPECT_TRUE(accessible->state().checked);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Deutsch"));
    choice.setSelected(false);
    EXPECT_FALSE(accessible->state().checked);
}

// Every kit button is one element for assistive technology, whatever its label row holds: its role
// says what kind of control it is, its name comes from the accessible name or else the text, and its
// action clicks it.
TEST(DesktopButtonTest, IsOneAccessibleElementWithRoleNameAndAction)
{
    // Counts how often the toggle's action runs when triggered through accessibility.
    int clicks = 0;
    DesktopButton plain(QStringLiteral("Start"), {});
    DesktopButton renamed(QStringLiteral("A\u2212"), {});
    // The accessible name takes precedence over the label text.
    renamed.setAccessibleName(QStringLiteral("Smaller text"));
    // No detail and not exclusive: reported as a check box.
    DesktopChoice toggle(QStringLiteral("Show original"), std::nullopt, true, [&] { ++clicks; });
    DesktopChoice option(QStringLiteral("40%"), std::nullopt, false, [] {});
    // Exclusive makes the same kind of choice a radio button.
    option.setExclusive(true);
    // A choice with a detail is a radio button even when not set exclusive.
    DesktopChoice mode(QStringLiteral("Real-time"), QStringLiteral("Lines may change."), false, [] {});
    struct Case {
        DesktopButton* button;
        QAccessible::Role role;
        QString name;
        QString action;
        bool checked;
    };
    const std::vector<Case> cases{
        {&plain, QAccessible::Button, QStringLiteral("Start"), QAccessibleActionInterface::pressAction(), false},
        {&renamed, QAccessible::Button, QStringLiteral("Smaller text"), QAccessibleActionInterface::pressAction(),
         false},
        {&toggle, QAccessible::CheckBox, QStringLiteral("Show original"), QAccessibleActionInterface::toggleAction(),
         true},
        {&option, QAccessible::RadioButton, QStringLiteral("40%"), QAccessibleActionInterface::toggleAction(), false},
        {&mode, QAccessible::RadioButton, QStringLiteral("Real-time"), QAccessibleActionInterface::toggleAction(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        ASSERT_GT(c.button->findChildren<QWidget*>().size(), 0);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(c.button);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), c.role);
        EXPECT_EQ(accessible->text(QAccessible::Name), c.name);
        EXPECT_EQ(accessible->childCount(), 0);
        EXPECT_EQ(accessible->state().checked, c.checked);
        ASSERT_NE(accessible->actionInterface(), nullptr);
        EXPECT_TRUE(accessible->actionInterface()->actionNames().contains(c.action));
    }
    // The detail becomes the accessible description.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&mode)->text(QAccessible::Description),
              QStringLiteral("Lines may change."));
    // The toggle action clicks the button, which runs the choice's action once.
    QAccessible::queryAccessibleInterface(&toggle)->actionInterface()->doAction(
        QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(clicks, 1);
    // A disabled button offers no action and ignores one.
    toggle.setEnabled(false);
    QAccessibleInterface* disabled = QAccessible::queryAccessibleInterface(&toggle);
    EXPECT_FALSE(disabled->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    disabled->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // Still 1: the action sent while disabled had no effect.
    EXPECT_EQ(clicks, 1);
}

TEST(DesktopChoiceTest, LongDetailWrapsToTheHeightItNeeds)
{
    DesktopChoice choice(QStringLiteral("Complete"),
                         QStringLiteral("Finished lines are translated as a whole, which takes a moment longer but "
                                        "reads better for long sentences."),
                         false, [] {});
    // At 160 px the detail wraps into more lines than at 900 px, so the choice needs more height.
    EXPECT_GT(choice.heightForWidth(160), choice.heightForWidth(900));
}

// --- menu -----------------------------------------------------------------------------------------

class MenuFixture : public testing::Test {
protected:
    // Builds a shown 400 × 300 window holding the menu above a label, so popups have a real place
    // on screen.
    MenuFixture()
    {
        window.resize(400, 300);
        auto* layout = new QVBoxLayout(&window);
        // Entries are value and label pairs; "en" is the selected value, and the callback records
        // each value the menu reports into chosen.
        menu = new DesktopMenu(QStringLiteral("English"),
                               {{QStringLiteral("zh"), QStringLiteral("简体中文")},
                                {QStringLiteral("en"), QStringLiteral("English")},
                                {QStringLiteral("ja"), QStringLiteral("日本語")}},
                               QStringLiteral("en"), 86, 1.0, false,
                               [this](const QString& value) { chosen.push_back(value); }, &window);
        other = new QLabel(QStringLiteral("elsewhere"), &window);
        layout->addWidget(menu);
        layout->addWidget(other);
        window.show();
        // Waits until the window is on screen, so clicks land and the list can be placed below the
        // menu.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // A failed ASSERT here ends only this helper, but the failure is still recorded for the test.
    void open()
    {
        QTest::mouseClick(menu, Qt::LeftButton);
        ASSERT_TRUE(menu->expanded());
        ASSERT_NE(menu->list(), nullptr);
        ASSERT_TRUE(menu->list()->isVisible());
    }

    QWidget window;
    DesktopMenu* menu = nullptr;
    QLabel* other = nullptr;
    // Every reported value, in the order reported; the menu itself never changes its selection.
    std::vector<QString> chosen;
};

TEST_F(MenuFixture, ClosedMenuIsWidthPlusPadding)
{
    // Closed width is the given 86 plus padding: 86 + 26 = 112, or 86 + 18 = 104 when compact.
    EXPECT_EQ(menu->sizeHint().width(), 86 + 26);
    menu->setCompact(true);
    EXPECT_EQ(menu->sizeHint().width(), 86 + 18);
    // A long title is shortened in the middle and does not widen the menu.
    menu->setCompact(false);
    menu->setTitle(QStringLiteral("A very long device name that cannot possibly fit into the menu"));
    EXPECT_EQ(menu->sizeHint().width(), 86 + 26);
    // Activating the layout gives the title label its real width, which the elision depends on.
    window.layout()->activate();
    const QString shown = menu->titleLabel()->displayedText();
    // U+2026 in the middle, with the first and last characters of the long title kept.
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_TRUE(shown.startsWith(u'A'));
    EXPECT_TRUE(shown.endsWith(u'u'));
}

// A menu is a combo box: named by its accessible name (else its title), its text the current choice,
// and, while open, its list as its one child, whose entries are radio buttons.
TEST_F(MenuFixture, IsAComboBoxWithItsListAsChildWhileOpen)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(menu);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::ComboBox);
    // With no accessible name set, the name falls back to the title.
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("English"));
    menu->setAccessibleName(QStringLiteral("Interface language"));
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Interface language"));
    ASSERT_NE(accessible->textInterface(), nullptr);
    // The text interface returns the whole title, read from 0 to its character count.
    EXPECT_EQ(accessible->textInterface()->text(0, accessible->textInterface()->characterCount()),
              QStringLiteral("English"));
    EXPECT_TRUE(accessible->state().expandable);
    EXPECT_FALSE(accessible->state().expanded);
    // While closed there is no child.
    EXPECT_EQ(accessible->childCount(), 0);

    open();
    EXPECT_TRUE(accessible->state().expanded);
    ASSERT_EQ(accessible->childCount(), 1);
    QAccessibleInterface* list = accessible->child(0);
    EXPECT_EQ(list->role(), QAccessible::PopupMenu);
    // The list takes the menu's accessible name.
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Interface language"));
    EXPECT_EQ(accessible->indexOfChild(list), 0);
    std::vector<std::pair<QString, bool>> entries;
    for (int i = 0; i < list->childCount(); ++i) {
        EXPECT_EQ(list->child(i)->role(), QAccessible::RadioButton);
        entries.emplace_back(list->child(i)->text(QAccessible::Name), list->child(i)->state().checked);
    }
    // Entries keep their given order, and only the selected value "en" is checked.
    EXPECT_EQ(entries, (std::vector<std::pair<QString, bool>>{
                           {"简体中文", false}, {"English", true}, {"日本語", false}}));
    menu->setExpanded(false);
    EXPECT_EQ(accessible->childCount(), 0);
}

TEST_F(MenuFixture, OpensBelowAndSelectingClosesTheList)
{
    QSignalSpy expandedSpy(menu, &DesktopMenu::expandedChanged);
    open();
    const DesktopMenuList* list = menu->list();
    // The list's top edge sits on the menu's bottom edge, in global coordinates.
    EXPECT_EQ(list->geometry().top(), menu->mapToGlobal(QPoint(0, menu->height())).y());
    // At least as wide as the closed menu, 86 + 26.
    EXPECT_GE(list->width(), 86 + 26);
    ASSERT_EQ(list->rows().size(), 3u);
    EXPECT_FALSE(list->rows()[0]->buttonStyle().selected);
    EXPECT_TRUE(list->rows()[1]->buttonStyle().selected);

    // The third row is "ja"; clicking it reports that value and closes the list.
    QTest::mouseClick(list->rows()[2], Qt::LeftButton);
    EXPECT_EQ(chosen, std::vector<QString>{QStringLiteral("ja")});
    EXPECT_FALSE(menu->expanded());
    // The menu never changes its own selection or title.
    EXPECT_EQ(menu->selected(), QStringLiteral("en"));
    EXPECT_EQ(menu->title(), QStringLiteral("English"));
    // Two changes: one on opening and one on closing.
    EXPECT_EQ(expandedSpy.count(), 2);

    // Choosing the entry that is already selected still reports it and closes.
    open();
    // Row 1 is "en", the current selection.
    QTest::mouseClick(menu->list()->rows()[1], Qt::LeftButton);
    EXPECT_EQ(chosen.back(), QStringLiteral("en"));
    EXPECT_FALSE(menu->expanded());
}

TEST_F(MenuFixture, ClickOutsideDismissesAndKeepsExpandedInStep)
{
    open();
    DesktopMenuList* list = menu->list();
    // A press outside the popup list closes it, as the platform does for every popup.
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(-20, -20));
    // The list is hidden and the menu's expanded state agrees with it.
    EXPECT_FALSE(list->isVisible());
    EXPECT_FALSE(menu->expanded());
    // Dismissing reports no value.
    EXPECT_TRUE(chosen.empty());
    // Escape closes it as well.
    open();
    QTest::keyClick(menu->list(), Qt::Key_Escape);
    EXPECT_FALSE(menu->expanded());
    EXPECT_TRUE(chosen.empty());
    // Closing it from the caller's side.
    open();
    menu->setExpanded(false);
    EXPECT_FALSE(menu->expanded());
}

TEST_F(MenuFixture, SelectionMatchingNoEntryShowsNoCheckmark)
{
    // "ko" matches none of zh, en or ja.
    menu->setSelected(QStringLiteral("ko"));
    open();
    for (DesktopButton* row : menu->list()->rows()) {
        EXPECT_FALSE(row->buttonStyle().selected);
        // No row holds a symbol, so no checkmark is drawn anywhere.
        EXPECT_TRUE(row->findChildren<DesktopSymbol*>().isEmpty());
    }
}

// --- symbols, brand, input ------------------------------------------------------------------------

TEST(DesktopSymbolTest, EveryNamedSymbolDrawsAtAnyScale)
{
    for (const char* name : {"checkmark", "chevron.down", "xmark", "circle", "largecircle.fill.circle",
                             "arrow.down.to.line", "mic.fill", "speaker.wave.2.fill"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(DesktopSymbol::known(QString::fromLatin1(name)));
        // A very small and a large side, so every shape must scale.
        for (int side : {12, 96}) {
            QImage image(side, side, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            DesktopSymbol::paint(painter, QRectF(0, 0, side, side), QString::fromLatin1(name), Qt::white);
            // The painter is ended before any pixel is read.
            painter.end();
            int inked = 0;
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    // Any pixel with nonzero alpha counts as inked.
                    inked += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
                }
            }
            // At side 12 that means more than 6 inked pixels and fewer than 108 of 144; at 96,
            // more than 48 and fewer than 6912 of 9216.
            EXPECT_GT(inked, side / 2);
            // Never fills its whole square: it is a shape, not a block.
            EXPECT_LT(inked, side * side * 3 / 4);
        }
    }
    // Names outside the drawn set are not known.
    EXPECT_FALSE(DesktopSymbol::known(QStringLiteral("gear")));
}

TEST(DesktopBrandTest, IconSquareAndTitle)
{
    DesktopBrand brand(QStringLiteral("VexaSubtitle"), false);
    EXPECT_EQ(brand.iconSide(), 34);
    EXPECT_EQ(brand.title(), QStringLiteral("VexaSubtitle"));
    brand.setCompact(true);
    // Compact shrinks the icon square from 34 to 28.
    EXPECT_EQ(brand.iconSide(), 28);
    // The application icon is our own vector image and renders.
    const QPixmap icon = DesktopBrand::applicationIcon().pixmap(64, 64);
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.toImage();
    // The centre of the 64 × 64 rendering is not transparent.
    EXPECT_GT(image.pixelColor(32, 32).alpha(), 0);
}

TEST(DesktopInputTest, OutlineFollowsFieldFocus)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new DesktopInput(new QLineEdit, &window);
    auto* second = new DesktopInput(new QLineEdit, &window);
    layout->addWidget(first);
    layout->addWidget(second);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The window is activated so that setFocus below actually moves focus.
    window.activateWindow();
    EXPECT_EQ(first->height(), 40);
    // The inner field draws no frame; the outline colour checked below belongs to the wrapper.
    EXPECT_FALSE(first->field()->hasFrame());
    first->field()->setFocus();
    EXPECT_TRUE(first->focused());
    EXPECT_EQ(first->outlineColor(), DesktopTheme::selectedBorder());
    second->field()->setFocus();
    EXPECT_FALSE(first->focused());
    // Losing focus returns the outline to the plain border colour.
    EXPECT_EQ(first->outlineColor(), DesktopTheme::border());
    EXPECT_TRUE(second->focused());
}

TEST(InWindowAlertTest, AlertInsideItsWindowIsCentredOverABackdropAndGoesWithIt)
{
    QWidget window;
    window.resize(520, 430);
    auto* field = new QLineEdit(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // QPointer turns null once WA_DeleteOnClose has deleted the alert.
    QPointer<QMessageBox> alert = new QMessageBox(&window);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setText(QStringLiteral("Connection failed"));
    QSignalSpy finished(alert.data(), &QDialog::finished);
    InWindowAlert::openInside(alert);
    // Lets the alert and its backdrop be shown and placed.
    QApplication::processEvents();

    ASSERT_FALSE(alert->isWindow()) << "a part of the window";
    ASSERT_TRUE(alert->isVisible());
    // The alert is placed on a backdrop widget, which is its parent.
    QWidget* backdrop = alert->parentWidget();
    EXPECT_EQ(backdrop->geometry(), window.rect());
    // The centre may be off by one pixel from integer halving.
    EXPECT_LE((alert->geometry().center() - backdrop->rect().center()).manhattanLength(), 1);
    // The backdrop takes what is meant for the window's own controls, and follows the window's size.
    EXPECT_EQ(window.childAt(field->geometry().center()), backdrop);
    // The backdrop must follow the new size, and the alert must stay centred on it.
    window.resize(700, 500);
    QApplication::processEvents();
    EXPECT_EQ(backdrop->geometry(), window.rect());
    EXPECT_LE((alert->geometry().center() - backdrop->rect().center()).manhattanLength(), 1);

    // The keyboard stays with the alert.
    QApplication::setActiveWindow(&window);
    // Four Tab presses; after each, focus must still lie inside the alert.
    for (int press = 0; press < 4; ++press) {
        // Sends the key to the alert itself if nothing has focus yet.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : alert.data(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_TRUE(alert->isAncestorOf(QApplication::focusWidget())) << press;
    }
    QTest::keyClick(alert, Qt::Key_Escape);
    // Escape ends the dialog, and finished fires exactly once.
    EXPECT_EQ(finished.count(), 1);
    QPointer<QWidget> gone = backdrop;
    // The backdrop and the alert are deleted later, so the test waits up to 5000 ms for both.
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull() && alert.isNull(); }, 5000));
    // With the backdrop gone, the field is hit again at its own centre.
    EXPECT_EQ(window.childAt(field->geometry().center()), field);

    // Closed by its owner instead, it takes its backdrop along too.
    QPointer<QMessageBox> closed = new QMessageBox(&window);
    // This alert has no WA_DeleteOnClose, yet its backdrop must still go away.
    InWindowAlert::openInside(closed);
    // The backdrop is recorded before closing, while it is still the parent.
    gone = closed->parentWidget();
    closed->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000));
    EXPECT_EQ(window.childAt(field->geometry().center()), field);
}

} // namespace
} // namespace vexa
