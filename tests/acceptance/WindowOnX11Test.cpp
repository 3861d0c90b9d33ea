// The real application on a real X11 desktop (Xvfb, openbox, with and without a compositing manager),
// driven through XTest like a person at the keyboard and mouse, and judged by what the X server shows.
#include "acceptance/CaptionBusWatcher.h"
#include "acceptance/XDesktopFixture.h"

#include "ui/kit/DesktopTheme.h"

#include <QThread>

#include <map>
#include <memory>

namespace vexa::acceptance {
namespace {

struct Desktop {
    const char* name;
    // The test environment's variable that names the display.
    const char* variable;
    bool composited;
    // The interface language to start in, or none for the default.
    const char* language;
};

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const Desktop& desktop, std::ostream* out)
{
    *out << desktop.name;
}

class WindowOnX11 : public XDesktopFixture, public testing::WithParamInterface<Desktop> {
protected:
    void SetUp() override
    {
        prefix_ = QStringLiteral("x11-%1").arg(QLatin1String(GetParam().name));
        connectTo(GetParam().variable, GetParam().composited);
    }

    QProcessEnvironment displayEnvironment() const
    {
        QProcessEnvironment display;
        display.insert(QStringLiteral("DISPLAY"), desktop_->name());
        display.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return display;
    }
    // The executable once more, as the menu entry's actions and the desktop's shortcuts run it.
    AppUnderTest::Launch launchAgain(const QStringList& arguments)
    {
        return app_.launchAgain(displayEnvironment(), arguments);
    }

    void start(double scale = 1, const QStringList& arguments = {})
    {
        // One desktop in English, the other in the default language, so that a run shows both.
        if (GetParam().language) {
            ASSERT_TRUE(app_.presetSettings({{QStringLiteral("uiLanguage"), QLatin1String(GetParam().language)}}));
        }
        XDesktopFixture::start(scale, arguments);
    }

    static QString step(const char* name) { return QString::fromLatin1(name); }
};

// Input fields: one wide shape per band; the rows above and below a field's text make two bands.
std::vector<QRect> fieldsIn(const ScreenImage& shot)
{
    std::vector<QRect> fields;
    for (const ScreenImage::Band& band : shot.bands({DesktopTheme::input()}, 200)) {
        if (band.shapes.size() != 1) {
            continue;
        }
        if (!fields.empty() && band.top - fields.back().top() < 45) {
            fields.back() = fields.back().united(band.shapes.front());
        } else {
            fields.push_back(band.shapes.front());
        }
    }
    return fields;
}

// Pixels of text in the highlight colour; small text has few pixels of the exact colour, so it takes
// a wider tolerance to count its antialiased edges too.
int highlightIn(const ScreenImage& shot, const QRect& area, int tolerance = 6)
{
    return shot.count(DesktopTheme::highlight(), tolerance, area);
}

TEST_P(WindowOnX11, AUserSessionFromLoginToLogoutStaysPaintedAndStacked)
{
    start();
    // --- The login screen -------------------------------------------------------------------------------
    const Window login = mainWindow(QSize(520, 430));
    ASSERT_NE(login, 0u);
    EXPECT_FALSE(pinned(login)) << "signed out the window is never kept above";
    ScreenImage shot = capture(login, step("login"));
    expectPainted(shot, step("login"), 0.3);
    const std::vector<QRect> fields = fieldsIn(shot);
    ASSERT_GE(fields.size(), 2u) << "user name and password fields";
    // The window can be on the screen before the window manager has handed it the keyboard; keys
    // typed before that go elsewhere.
    EXPECT_TRUE(waitUntil([&] { return desktop_->activeWindow() == login; })) << "the new window is activated";
    ASSERT_TRUE(desktop_->click(onScreen(login, fields[0])));
    ASSERT_TRUE(desktop_->type(QStringLiteral("demo")));
    ASSERT_TRUE(desktop_->click(onScreen(login, fields[1])));
    ASSERT_TRUE(desktop_->type(QStringLiteral("vexa-demo")));
    ASSERT_TRUE(desktop_->key(QStringLiteral("Return")));

    // --- Signed in: the caption window, pinned by default -----------------------------------------------
    Window main = mainWindow(QSize(1060, 720));
    ASSERT_NE(main, 0u);
    EXPECT_TRUE(waitUntil([&] { return pinned(main); })) << "the default pin puts the window above others";
    shot = capture(main, step("signed-in"));
    expectPainted(shot, step("signed-in"), 0.3);
    const QRect window = shot.rect();
    const std::optional<ScreenImage::Band> header = buttonRow(shot, 3, QRect(0, 0, window.width(), 90));
    ASSERT_TRUE(header) << "pin, settings and log-out buttons";
    const size_t headerCount = header->shapes.size();
    const QRect pin = header->shapes[headerCount - 3];
    const QRect settings = header->shapes[headerCount - 2];
    const QRect logout = header->shapes[headerCount - 1];
    const std::optional<ScreenImage::Band> startRow =
        buttonRow(shot, 1, QRect(0, header->bottom, window.width(), 120), {DesktopTheme::accent()});
    ASSERT_TRUE(startRow) << "the start button";
    const QRect startStop = startRow->shapes.front();
    const std::optional<ScreenImage::Band> toolbar = buttonRow(shot, 4, QRect(0, header->bottom, window.width(), 120));
    ASSERT_TRUE(toolbar) << "source menu, original, font size and export buttons";
    const QRect larger = toolbar->shapes[toolbar->shapes.size() - 2];
    const int workspaceTop = std::max(toolbar->bottom, startRow->bottom) + 8;
    const QRect workspace(0, workspaceTop, window.width(), window.height() - workspaceTop - 40);

    // --- Pin off and on again ---------------------------------------------------------------------------
    ASSERT_TRUE(desktop_->click(onScreen(main, pin)));
    EXPECT_TRUE(waitUntil([&] { return !pinned(main); })) << "unpinned";
    expectPainted(capture(main, step("unpinned")), step("unpinned"), 0.3);
    ASSERT_TRUE(desktop_->click(onScreen(main, pin)));
    EXPECT_TRUE(waitUntil([&] { return pinned(main); })) << "pinned again";

    // Large text fills the original pane after a few captions, so that it can be scrolled back.
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(desktop_->click(onScreen(main, larger)));
    }

    // --- A live session: the billing notice, then captions -----------------------------------------------
    const int highlightBefore = highlightIn(capture(main, step("larger-text")), workspace);
    ASSERT_TRUE(desktop_->click(onScreen(main, startStop)));
    const Window billing = waitForSheet(main);
    ASSERT_NE(billing, 0u);
    EXPECT_TRUE(above(billing, main)) << "the billing notice is above the window it blocks";
    const ScreenImage notice = capture(billing, step("billing-notice"));
    EXPECT_GE(notice.distinctColours(), 30) << "the billing notice is painted";
    ASSERT_TRUE(desktop_->key(QStringLiteral("Return"))) << "understood";
    EXPECT_TRUE(waitUntil([&] { return !sheetOver(main); }));
    // The newest caption line is drawn in the highlight colour.
    EXPECT_TRUE(waitUntil([&] {
        return highlightIn(ScreenImage(desktop_->capture(desktop_->geometry(main))), workspace) > highlightBefore + 400;
    })) << "no caption text arrived in the panes";
    expectPainted(capture(main, step("live-captions")), step("live-captions"), 0.3);

    // --- Scrolling back shows the back-to-newest button in the pane's header ----------------------------
    // Only the header row: the caption text below it changes colour as lines age.
    const QRect paneHeader(window.width() / 2, workspaceTop, window.width() / 2, 32);
    const QPoint inOriginalPane = onScreen(main, QRect(window.width() / 4, workspaceTop + 70, 1, 1));
    const int headerHighlight = highlightIn(capture(main, step("before-scrolling")), paneHeader, 40);
    int scrolledHighlight = 0;
    EXPECT_TRUE(waitUntil([&] {
        desktop_->wheelUp(inOriginalPane, 3);
        scrolledHighlight = highlightIn(ScreenImage(desktop_->capture(desktop_->geometry(main))), paneHeader, 40);
        return scrolledHighlight > headerHighlight + 40;
    })) << "the back-to-newest button did not appear: "
        << headerHighlight << " then " << scrolledHighlight << " highlight pixels in the header row at y "
        << workspaceTop;
    capture(main, step("scrolled-back"));
    // The scroll bar lies over the text and goes away when nothing moves: the pane's right edge
    // shows its own surface again.
    const QRect paneEdge(window.width() - 30, workspaceTop + 40, 8, 80);
    int edgeSurface = 0;
    EXPECT_TRUE(waitUntil([&] {
        edgeSurface =
            ScreenImage(desktop_->capture(desktop_->geometry(main))).count(DesktopTheme::surface(), 3, paneEdge);
        return edgeSurface >= 0.95 * paneEdge.width() * paneEdge.height();
    })) << "a scroll bar stays beside the text: "
        << edgeSurface << " of " << paneEdge.width() * paneEdge.height() << " pixels at the pane's edge show the pane";
    capture(main, step("scrolled-back-idle"));

    // --- Settings: above the window; opacity; the compact strip ------------------------------------------
    ASSERT_TRUE(desktop_->click(onScreen(main, settings)));
    Window panel = waitForSheet(main);
    ASSERT_NE(panel, 0u);
    EXPECT_TRUE(above(panel, main)) << "the settings panel is above the window";
    ScreenImage panelShot = capture(panel, step("settings"));
    expectPainted(panelShot, step("settings"), 0.3);
    const std::optional<SettingsChoices> choices = settingsChoicesIn(panelShot);
    ASSERT_TRUE(choices) << "the four opacity choices and the compact strip choice below them";
    const std::vector<QRect>& opacities = choices->opacities.shapes;
    const QRect compactChoice = choices->compactStrip;

    ASSERT_TRUE(desktop_->click(onScreen(panel, opacities[1]))) << "60 %";
    // The left padding of the caption view shows only the window's own background.
    const QRect geometry = desktop_->geometry(main);
    const QPoint inside = geometry.topLeft() + QPoint(6, geometry.height() / 2);
    const QPoint outside = geometry.topLeft() + QPoint(-desktop_->frameExtents(main)[0] - 6, geometry.height() / 2);
    const QColor behind = ScreenImage(desktop_->capture(QRect(outside, QSize(1, 1)))).pixel({0, 0});
    const QColor background = DesktopTheme::background();
    // The caption view fills its background at the square of the opacity.
    const QColor translucent = ScreenImage::blend(background, behind, 0.6 * 0.6);
    if (GetParam().composited) {
        EXPECT_TRUE(waitUntil([&] {
            return ScreenImage::near(desktop_->capture(QRect(inside, QSize(1, 1))).pixel(0, 0), translucent, 6);
        })) << "the background does not show what is behind the window";
    }
    expectPainted(capture(main, step("opacity-60")), step("opacity-60"), 0);
    ASSERT_TRUE(desktop_->click(onScreen(panel, opacities[3]))) << "100 %";
    EXPECT_TRUE(waitUntil([&] {
        return ScreenImage::near(desktop_->capture(QRect(inside, QSize(1, 1))).pixel(0, 0), background, 3);
    })) << "opaque again";

    // Entering the strip from a choice the user makes in the panel, then leaving it by its two ways.
    const auto enterStrip = [&](const char* name) {
        ASSERT_TRUE(desktop_->click(onScreen(panel, compactChoice)));
        EXPECT_TRUE(waitUntil([&] { return !sheetOver(main); })) << "the settings panel still covers the strip";
        EXPECT_TRUE(waitUntil([&] { return !framed(main); })) << "the strip has no frame";
        EXPECT_TRUE(desktop_->viewable(main));
        EXPECT_TRUE(pinned(main)) << "the strip stays above";
        expectPainted(capture(main, step(name)), step(name), 0.2);
    };
    enterStrip("strip");
    const QRect strip = desktop_->geometry(main);
    ASSERT_TRUE(desktop_->movePointer(strip.center()));
    std::optional<ScreenImage::Band> exitRow;
    EXPECT_TRUE(waitUntil([&] {
        exitRow =
            buttonRow(ScreenImage(desktop_->capture(strip)), 1, QRect(strip.width() / 2, 0, strip.width() / 2, 60));
        return exitRow.has_value();
    })) << "no exit button over the strip";
    ASSERT_TRUE(exitRow);
    capture(main, step("strip-exit-button"));
    ASSERT_TRUE(desktop_->click(onScreen(main, exitRow->shapes.back())));
    EXPECT_TRUE(waitUntil([&] { return framed(main); })) << "the exit button leaves the strip";
    expectPainted(capture(main, step("after-exit-button")), step("after-exit-button"), 0.3);

    ASSERT_TRUE(desktop_->click(onScreen(main, settings)));
    panel = waitForSheet(main);
    ASSERT_NE(panel, 0u);
    enterStrip("strip-again");
    ASSERT_TRUE(desktop_->key(QStringLiteral("Escape")));
    EXPECT_TRUE(waitUntil([&] { return framed(main); })) << "Escape leaves the strip";
    expectPainted(capture(main, step("after-escape")), step("after-escape"), 0.3);

    // --- Stop and sign out ------------------------------------------------------------------------------
    ASSERT_TRUE(desktop_->click(onScreen(main, startStop)));
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<ScreenImage::Band> row =
            buttonRow(ScreenImage(desktop_->capture(desktop_->geometry(main))), 3, QRect(0, 0, window.width(), 90));
        return row && row->shapes.back().center() == logout.center();
    }));
    ASSERT_TRUE(desktop_->click(onScreen(main, logout)));
    const Window signedOut = mainWindow(QSize(520, 430));
    ASSERT_NE(signedOut, 0u);
    EXPECT_TRUE(waitUntil([&] { return !pinned(signedOut); })) << "signed out the window is not kept above";
    expectPainted(capture(signedOut, step("signed-out")), step("signed-out"), 0.3);
    EXPECT_TRUE(app_.running()) << app_.output().toStdString();
}

TEST_P(WindowOnX11, FailedUpdateAlertIsAboveTheWindowAndClosesWithEscape)
{
    start(1, {QStringLiteral("--update-failed")});
    const Window login = mainWindow(QSize(520, 430));
    ASSERT_NE(login, 0u);
    const Window alert = waitForSheet(login);
    ASSERT_NE(alert, 0u);
    EXPECT_TRUE(above(alert, login)) << "the alert is above the window it blocks";
    const ScreenImage shot = capture(alert, step("update-failed-alert"));
    EXPECT_GE(shot.distinctColours(), 30) << "the alert is painted";
    ASSERT_TRUE(desktop_->key(QStringLiteral("Escape")));
    EXPECT_TRUE(waitUntil([&] { return !sheetOver(login); })) << "Escape closes the alert";
    EXPECT_TRUE(desktop_->viewable(login));
    expectPainted(capture(login, step("after-alert")), step("after-alert"), 0.3);
}

TEST_P(WindowOnX11, AlertOverTheSettingsPanelIsPaintedAboveIt)
{
    ASSERT_TRUE(app_.storeSessionOf(QStringLiteral("demo"), QStringLiteral("vexa-demo")));
    // No sound server: refreshing the devices as the settings panel opens fails.
    QProcessEnvironment noSound;
    noSound.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/vexa-test-no-sound"));
    if (GetParam().language) {
        ASSERT_TRUE(app_.presetSettings({{QStringLiteral("uiLanguage"), QLatin1String(GetParam().language)}}));
    }
    XDesktopFixture::start(1, {}, noSound);
    const Window main = mainWindow(QSize(1060, 720));
    ASSERT_NE(main, 0u);
    const ScreenImage window = capture(main, step("signed-in"));
    const std::optional<ScreenImage::Band> header = buttonRow(window, 3, QRect(0, 0, window.rect().width(), 90));
    ASSERT_TRUE(header) << "pin, settings and log-out buttons";
    ASSERT_TRUE(desktop_->click(onScreen(main, header->shapes[header->shapes.size() - 2])));

    // The panel, then the alert over it.
    const auto sheetsNow = [&] {
        std::vector<Window> sheets;
        for (Window window : desktop_->windowsOf(app_.pid())) {
            if (window != main && desktop_->viewable(window)) {
                sheets.push_back(window);
            }
        }
        return sheets;
    };
    std::vector<Window> sheets;
    EXPECT_TRUE(waitUntil([&] { return (sheets = sheetsNow()).size() >= 2; }))
        << "the settings panel and the alert: " << sheets.size() << " shown";
    ASSERT_GE(sheets.size(), 2u);
    std::optional<Window> alert;
    std::optional<Window> panel;
    for (Window sheet : sheets) {
        (desktop_->geometry(sheet).height() < 400 ? alert : panel) = sheet;
    }
    ASSERT_TRUE(alert && panel) << "an alert smaller than the panel";
    EXPECT_EQ(desktop_->transientFor(*alert), panel) << "the alert belongs to the panel it covers";
    EXPECT_TRUE(above(*alert, *panel)) << "the alert is above the panel";
    const QRect alertArea = desktop_->geometry(*alert);
    EXPECT_TRUE(desktop_->geometry(main).contains(alertArea.center())) << "the alert is over its window";
    const ScreenImage shot = capture(*alert, step("alert-over-settings"));
    EXPECT_LT(shot.count(Qt::black, 0), shot.rect().width() * shot.rect().height() / 20) << "a black hole";
    // Its own picture: the warning sign, and light text beside it in the title's and the message's
    // lines.
    EXPECT_GE(shot.warningSign(), 100) << "no warning sign: the alert is not painted";
    const int width = shot.rect().width();
    const int height = shot.rect().height();
    const QRect title(width / 4, 0, width * 3 / 4, height / 4);
    const QRect message(width / 4, height / 4, width * 3 / 4, height / 2);
    EXPECT_GE(shot.lightText(title), 30) << "no title drawn";
    EXPECT_GE(shot.lightText(message), 60) << "no message drawn";

    // Keys typed before the window manager has handed the alert the keyboard go to the panel.
    EXPECT_TRUE(waitUntil([&] { return desktop_->activeWindow() == alert; })) << "the alert is activated";
    ASSERT_TRUE(desktop_->key(QStringLiteral("Escape")));
    EXPECT_TRUE(waitUntil([&] { return sheetsNow() == std::vector<Window>{*panel}; }))
        << "Escape closes the alert only";
}

TEST_P(WindowOnX11, LoginScreenKeepsItsLookAtTwiceTheScale)
{
    start(2);
    const Window login = mainWindow(QSize(1040, 860));
    ASSERT_NE(login, 0u);
    const ScreenImage shot = capture(login, step("login-scale-2"));
    expectPainted(shot, step("login-scale-2"), 0.3);
    // The kit's fields are 40 points high: 80 pixels here, whose fill lies inside a 2-pixel outline.
    const std::vector<QRect> fields = fieldsIn(shot);
    ASSERT_GE(fields.size(), 2u);
    for (const QRect& field : fields) {
        EXPECT_NEAR(field.height(), 76, 3);
    }
}

// Started signed in (the session the demo account gets from the service), to the caption window.
#define START_SIGNED_IN(main)                                                                                          \
    ASSERT_TRUE(app_.storeSessionOf(QStringLiteral("demo"), QStringLiteral("vexa-demo")));                             \
    start();                                                                                                           \
    const Window main = mainWindow(QSize(1060, 720));                                                                  \
    ASSERT_NE(main, 0u)

TEST_P(WindowOnX11, VerbsFromASecondProcessDriveTheSessionThatTheBusReports)
{
    CaptionBusWatcher bus;
    ASSERT_TRUE(bus.watch(AppUnderTest::identifier())) << "no session bus";
    START_SIGNED_IN(main);
    ASSERT_TRUE(waitUntil([&] { return bus.states == QStringList{QStringLiteral("ready")}; }))
        << bus.states.join(u' ').toStdString();

    // The diagnostic modes stay what they are while an instance runs: nothing is handed over.
    const AppUnderTest::Launch version = launchAgain({QStringLiteral("--version")});
    EXPECT_TRUE(version.finished);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.output.startsWith(QStringLiteral("VexaSubtitle "))) << version.output.toStdString();

    // A start from the desktop goes through the billing notice like the start button.
    const AppUnderTest::Launch started = launchAgain({QStringLiteral("--start")});
    EXPECT_TRUE(started.finished);
    EXPECT_EQ(started.exitCode, 0) << started.output.toStdString();
    const Window billing = waitForSheet(main);
    ASSERT_NE(billing, 0u);
    EXPECT_EQ(bus.states, QStringList{QStringLiteral("ready")}) << "nothing starts before the notice is confirmed";
    ASSERT_TRUE(waitUntil([&] { return desktop_->activeWindow() == billing; }));
    ASSERT_TRUE(desktop_->key(QStringLiteral("Return"))) << "understood";
    EXPECT_TRUE(waitUntil([&] { return bus.states.endsWith(QStringLiteral("live")); }))
        << bus.states.join(u' ').toStdString();

    // The service's script: two lines of the original become final, one after the other.
    const auto originals = [&] {
        QStringList texts;
        for (const auto& [language, text] : bus.lines) {
            if (language == QStringLiteral("original")) {
                texts.append(text);
            }
        }
        return texts;
    };
    EXPECT_TRUE(waitUntil([&] { return originals().size() >= 2; })) << "no final lines on the bus";

    const AppUnderTest::Launch stopped = launchAgain({QStringLiteral("--stop")});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.output.toStdString();
    EXPECT_TRUE(waitUntil([&] { return bus.states.size() >= 5; })) << bus.states.join(u' ').toStdString();
    EXPECT_EQ(bus.states, (QStringList{QStringLiteral("ready"), QStringLiteral("connecting"), QStringLiteral("live"),
                                       QStringLiteral("stopping"), QStringLiteral("ready")}));

    // Every final line once, in the order spoken; a translation once per line and language.
    const QStringList script{QStringLiteral("Good morning and welcome to the live caption demo."),
                             QStringLiteral("Everything you hear appears here as it is spoken."),
                             QStringLiteral("Finished lines are translated as a whole."),
                             QStringLiteral("Thank you for trying the reference service.")};
    const QStringList spoken = originals();
    for (qsizetype i = 0; i < spoken.size(); ++i) {
        EXPECT_EQ(spoken[i], script[i % script.size()]) << "line " << i;
    }
    for (qsizetype i = 0; i < bus.lines.size(); ++i) {
        for (qsizetype j = i + 1; j < bus.lines.size(); ++j) {
            EXPECT_FALSE(bus.lines[i] == bus.lines[j] && spoken.size() <= script.size())
                << "announced twice: " << bus.lines[i].first.toStdString() << " " << bus.lines[i].second.toStdString();
        }
    }

    // Put away and back from the desktop, the same native window throughout.
    EXPECT_EQ(launchAgain({QStringLiteral("--toggle-window")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return !desktop_->viewable(main); })) << "the window is put away";
    EXPECT_EQ(launchAgain({}).exitCode, 0) << "a plain launch brings the running window back";
    EXPECT_TRUE(waitUntil([&] { return desktop_->viewable(main); }));
    expectPainted(capture(main, step("shown-again")), step("shown-again"), 0.3);
    EXPECT_EQ(desktop_->windowsOf(app_.pid()).size(), 1u) << "still one window of one process";
    EXPECT_TRUE(app_.running()) << app_.output().toStdString();
}

TEST_P(WindowOnX11, FirstLaunchWithStartAsksForTheBillingNoticeOnceSignedIn)
{
    ASSERT_TRUE(app_.storeSessionOf(QStringLiteral("demo"), QStringLiteral("vexa-demo")));
    start(1, {QStringLiteral("--start")});
    const Window main = mainWindow(QSize(1060, 720));
    ASSERT_NE(main, 0u);
    const Window billing = waitForSheet(main);
    ASSERT_NE(billing, 0u) << "the stored account was signed in, so the start goes to the billing notice";
    EXPECT_TRUE(above(billing, main));
    ASSERT_TRUE(waitUntil([&] { return desktop_->activeWindow() == billing; }));
    ASSERT_TRUE(desktop_->key(QStringLiteral("Escape"))) << "cancel";
    EXPECT_TRUE(waitUntil([&] { return !sheetOver(main); }));
    EXPECT_TRUE(app_.running()) << app_.output().toStdString();
}

TEST_P(WindowOnX11, ClickThroughLetsThePointerReachTheWindowBelowUntilTurnedOff)
{
    const Window below = desktop_->createBackdrop(QColor(0xe8, 0xe8, 0xe8));
    ASSERT_NE(below, 0u);
    START_SIGNED_IN(main);
    // Where the server sends the pointer, and a click, at the window's centre.
    const auto reachesBelow = [&] {
        const QPoint centre = desktop_->geometry(main).center();
        desktop_->receivedClick(below);
        const bool pointer = desktop_->movePointer(centre) && desktop_->topLevelUnderPointer() == below;
        return desktop_->click(centre) && waitUntil([&] { return desktop_->receivedClick(below); }, 1000) && pointer;
    };
    EXPECT_FALSE(reachesBelow()) << "the window takes the pointer";
    const int hintBefore = highlightIn(capture(main, step("before-click-through")), QRect(0, 560, 1060, 160), 40);

    EXPECT_EQ(launchAgain({QStringLiteral("--click-through")}).exitCode, 0);
    EXPECT_TRUE(waitUntil(reachesBelow)) << "the pointer does not reach the window below";
    EXPECT_TRUE(desktop_->viewable(main));
    // The hint over the status line says how to get back.
    const int hint = highlightIn(capture(main, step("click-through")), QRect(0, 560, 1060, 160), 40);
    EXPECT_GT(hint, hintBefore + 30) << "no hint: " << hintBefore << " then " << hint << " highlight pixels";

    EXPECT_EQ(launchAgain({QStringLiteral("--click-through")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return !reachesBelow(); })) << "the window does not take the pointer again";
    // All of it, also where it grows afterwards.
    const QRect before = desktop_->geometry(main);
    ASSERT_TRUE(desktop_->resize(main, before.size() + QSize(100, 80)));
    ASSERT_TRUE(waitUntil([&] { return desktop_->geometry(main).size() == before.size() + QSize(100, 80); }));
    const QPoint grown = desktop_->geometry(main).bottomRight() - QPoint(40, 30);
    EXPECT_TRUE(desktop_->movePointer(grown));
    EXPECT_NE(desktop_->topLevelUnderPointer(), below) << "the part the window grew by lets the pointer through";
    const ScreenImage restored = capture(main, step("click-through-off"));
    expectPainted(restored, step("click-through-off"), 0.3);

    // The compact strip, chosen in the settings panel, lets the pointer through just the same.
    const std::optional<ScreenImage::Band> header = buttonRow(restored, 3, QRect(0, 0, restored.rect().width(), 90));
    ASSERT_TRUE(header) << "pin, settings and log-out buttons";
    ASSERT_TRUE(desktop_->click(onScreen(main, header->shapes[header->shapes.size() - 2])));
    const Window panel = waitForSheet(main);
    ASSERT_NE(panel, 0u);
    // The compact strip's choice is the first lone button below the row of four opacities.
    std::optional<QRect> compactChoice;
    bool belowOpacities = false;
    for (const ScreenImage::Band& band : capture(panel, step("settings")).bands(buttonFills(), 24)) {
        if (band.shapes.size() == 4) {
            belowOpacities = true;
        } else if (belowOpacities && band.shapes.size() == 1) {
            compactChoice = band.shapes.front();
            break;
        }
    }
    ASSERT_TRUE(compactChoice) << "the compact strip choice";
    ASSERT_TRUE(desktop_->click(onScreen(panel, *compactChoice)));
    ASSERT_TRUE(waitUntil([&] { return !sheetOver(main) && !framed(main); })) << "no strip";
    EXPECT_FALSE(reachesBelow()) << "the strip takes the pointer";
    EXPECT_EQ(launchAgain({QStringLiteral("--click-through")}).exitCode, 0);
    EXPECT_TRUE(waitUntil(reachesBelow)) << "the pointer does not go through the strip";
    capture(main, step("strip-click-through"));
    EXPECT_EQ(launchAgain({QStringLiteral("--click-through")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return !reachesBelow(); })) << "the strip does not take the pointer again";
    desktop_->destroyWindow(below);
}

TEST_P(WindowOnX11, OutlinedCaptionsShowTheirRimAtFortyPercentOverLightAndDark)
{
    if (!GetParam().composited) {
        GTEST_SKIP() << "what lies under a translucent window shows only with a compositing manager";
    }
    ASSERT_TRUE(app_.storeSessionOf(QStringLiteral("demo"), QStringLiteral("vexa-demo")));
    // The panes, below the header and toolbar and above the status line, show their waiting texts.
    const QRect panes(20, 170, 1020, 480);
    // The rim is black; nothing else in the panes is (surfaces, backdrops and text are all lighter).
    const auto rimPixels = [&](const ScreenImage& shot) {
        int count = 0;
        for (int y = panes.top(); y <= panes.bottom(); ++y) {
            for (int x = panes.left(); x <= panes.right(); ++x) {
                const QColor pixel = shot.pixel({x, y});
                count += std::max({pixel.red(), pixel.green(), pixel.blue()}) <= 6;
            }
        }
        return count;
    };
    std::map<std::pair<bool, QString>, int> rims;
    for (const bool outline : {false, true}) {
        ASSERT_TRUE(app_.presetSettings({{QStringLiteral("uiLanguage"), QStringLiteral("en")},
                                         {QStringLiteral("opacity"), 0.4},
                                         {QStringLiteral("captionOutline"), outline}}));
        ASSERT_TRUE(app_.startApplication(displayEnvironment()));
        const Window main = mainWindow(QSize(1060, 720));
        ASSERT_NE(main, 0u);
        for (const auto& [name, colour] : {std::pair{QStringLiteral("light"), QColor(0xf4, 0xf4, 0xf4)},
                                           {QStringLiteral("dark"), QColor(0x58, 0x58, 0x58)}}) {
            const Window backdrop = desktop_->createBackdrop(colour);
            ASSERT_NE(backdrop, 0u);
            const QString shotName = QStringLiteral("outline-%1-over-%2").arg(outline ? "on" : "off", name);
            const ScreenImage shot = capture(main, shotName);
            rims[{outline, name}] = rimPixels(shot);
            EXPECT_GE(shot.count(DesktopTheme::text(), 40, panes), 100) << shotName.toStdString() << ": no text";
            desktop_->destroyWindow(backdrop);
        }
        ASSERT_TRUE(app_.stopApplication());
    }
    for (const QString& name : {QStringLiteral("light"), QStringLiteral("dark")}) {
        EXPECT_LT((rims[{false, name}]), 30) << "without the outline, over " << name.toStdString();
        EXPECT_GT((rims[{true, name}]), 400) << "with the outline, over " << name.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowOnX11,
                         testing::Values(Desktop{"plain", "VEXA_TEST_X_DISPLAY", false, nullptr},
                                         Desktop{"composited", "VEXA_TEST_X_COMPOSITED_DISPLAY", true, "en"}),
                         [](const testing::TestParamInfo<Desktop>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexa::acceptance
