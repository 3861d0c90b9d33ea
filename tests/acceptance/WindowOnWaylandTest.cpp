// The real application on weston (headless, Wayland) and its choice of platform on a Wayland session
// that also offers an X server. Weston's headless backend has no input devices, so the Wayland screens
// come from what the application restores at start: a stored session and stored settings.
#include "acceptance/Composition.h"
#include "acceptance/DesktopFixture.h"
#include "acceptance/WaylandDesktop.h"
#include "acceptance/XDesktop.h"

#include "app/StringTable.h"
#include "ui/kit/DesktopTheme.h"

#include <QJsonObject>
#include <QProcess>

#include <functional>

#include <memory>

namespace vexa::acceptance {
namespace {

// The background colour scripts/test-env gives weston.
const QColor westonBackground = screenBackdrop();

class WindowOnWayland : public DesktopFixture {
protected:
    void SetUp() override
    {
        prefix_ = QStringLiteral("wayland");
        const QString socket = qEnvironmentVariable("VEXA_TEST_WAYLAND_DISPLAY");
        ASSERT_FALSE(socket.isEmpty()) << "VEXA_TEST_WAYLAND_DISPLAY is not set: run the tests inside scripts/test-env";
        wayland_ = std::make_unique<WaylandDesktop>(socket, westonBackground);
        static const QString isolated = AppUnderTest::isolateNetwork();
        ASSERT_TRUE(isolated.isEmpty()) << isolated.toStdString();
        ASSERT_TRUE(app_.startService());
        ASSERT_TRUE(AppUnderTest::forgetStoredSession());
    }

    QProcessEnvironment onWayland() const
    {
        QProcessEnvironment display;
        display.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland_->socket());
        display.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        return display;
    }

    // The window once one of at least `width` points is shown and the picture settled, kept as `step`.
    ScreenImage shownWindow(int width, const QString& step)
    {
        QImage screen;
        QImage previous;
        const bool shown = waitUntil([&] {
            previous = screen;
            screen = wayland_->capture();
            return !screen.isNull() && wayland_->shown(screen).width() >= width && screen == previous;
        });
        EXPECT_TRUE(shown) << "no window " << width << " wide on weston; output:\n" << app_.output().toStdString();
        ScreenImage window(screen.copy(wayland_->shown(screen)));
        keep(window, step);
        return window;
    }

    // The client area of the signed-in window once its picture settled and `ready` holds for it, kept
    // as `step`. The compositor places a new window anywhere on the screen where it fits at its first
    // size, the login screen's; grown to the signed-in size its right and bottom parts may lie off the
    // screen, so only what is shown is kept. Its top left corner is always on the screen. A framed
    // window has the toolkit's own decoration around it: a title bar of 30 pixels and a border of 3.
    ScreenImage signedInClientArea(
        const QString& step, bool framed = true,
        const std::function<bool(const ScreenImage&)>& ready = [](const ScreenImage&) { return true; })
    {
        const QPoint origin = framed ? QPoint(3, 30) : QPoint(0, 0);
        QImage screen;
        QImage previous;
        const auto client = [&] {
            const QRect window = wayland_->shown(screen);
            return ScreenImage(
                screen.copy(QRect(window.topLeft() + origin, QSize(1060, 720)).intersected(screen.rect())));
        };
        const bool shown = waitUntil([&] {
            previous = screen;
            screen = wayland_->capture();
            const QRect window = screen.isNull() ? QRect() : wayland_->shown(screen);
            return (window.width() > 540 || window.height() > 480) && screen == previous && ready(client());
        });
        EXPECT_TRUE(shown) << "no signed-in window on weston; output:\n" << app_.output().toStdString();
        keep(ScreenImage(screen.copy(wayland_->shown(screen))), step);
        return client();
    }

    std::unique_ptr<WaylandDesktop> wayland_;
};

TEST_F(WindowOnWayland, LoginScreenIsPainted)
{
    ASSERT_TRUE(app_.startApplication(onWayland()));
    const ScreenImage login = shownWindow(520, QStringLiteral("login"));
    expectPainted(login, QStringLiteral("login"), 0.3);
    EXPECT_LT(login.rect().width(), 1000) << "the login window";
}

TEST_F(WindowOnWayland, RestoredCaptionWindowIsPaintedAndShowsTheDesktopThroughItsBackground)
{
    ASSERT_TRUE(app_.storeSessionOf(QStringLiteral("demo"), QStringLiteral("vexa-demo")));
    ASSERT_TRUE(app_.presetSettings(QJsonObject{{QStringLiteral("opacity"), 0.6}, {QStringLiteral("pinned"), true}}));
    ASSERT_TRUE(app_.startApplication(onWayland()));
    const ScreenImage captions = shownWindow(1060, QStringLiteral("captions-opacity-60"));
    // Translucent: the background lets weston's green through, so little of it is the opaque theme
    // colour, yet the panes, buttons and texts are drawn.
    expectPainted(captions, QStringLiteral("captions-opacity-60"), 0);
    // The caption view fills its background at the square of the opacity.
    const QColor translucent = ScreenImage::blend(DesktopTheme::background(), westonBackground, 0.6 * 0.6);
    EXPECT_GE(captions.count(translucent, 6), 2000) << "no background that shows the desktop through it";
}

TEST_F(WindowOnWayland, VerbsReachTheWindowAndOutlinedCaptionsShowTheirRim)
{
    ASSERT_TRUE(app_.storeSessionOf(QStringLiteral("demo"), QStringLiteral("vexa-demo")));
    ASSERT_TRUE(app_.presetSettings(QJsonObject{{QStringLiteral("uiLanguage"), QStringLiteral("en")},
                                                {QStringLiteral("opacity"), 0.4},
                                                {QStringLiteral("captionOutline"), true}}));
    ASSERT_TRUE(app_.startApplication(onWayland()));
    const ScreenImage outlined = shownWindow(1060, QStringLiteral("outline-opacity-40"));
    // The rim is black; nothing else in the window is, weston's green showing through it least of all.
    int rim = 0;
    for (int y = 0; y < outlined.rect().height(); ++y) {
        for (int x = 0; x < outlined.rect().width(); ++x) {
            const QColor pixel = outlined.pixel({x, y});
            rim += std::max({pixel.red(), pixel.green(), pixel.blue()}) <= 6;
        }
    }
    EXPECT_GT(rim, 400) << "no rim around the caption text";

    // Click-through on and off from a second process: the window stays on the screen, and says how to
    // get back while it lets the pointer through (weston's headless backend has no pointer to send).
    const auto highlight = [](const ScreenImage& shot) {
        return shot.count(DesktopTheme::highlight(), 40,
                          QRect(0, shot.rect().height() - 160, shot.rect().width(), 160));
    };
    const int before = highlight(outlined);
    ASSERT_EQ(app_.launchAgain(onWayland(), {QStringLiteral("--click-through")}).exitCode, 0);
    int during = 0;
    EXPECT_TRUE(waitUntil([&] {
        const QImage screen = wayland_->capture();
        during = highlight(ScreenImage(screen.copy(wayland_->shown(screen))));
        return during > before + 30;
    })) << "no hint: "
        << before << " then " << during << " highlight pixels";
    expectPainted(shownWindow(1060, QStringLiteral("click-through")), QStringLiteral("click-through"), 0);
    ASSERT_EQ(app_.launchAgain(onWayland(), {QStringLiteral("--click-through")}).exitCode, 0);

    // Put away and back.
    ASSERT_EQ(app_.launchAgain(onWayland(), {QStringLiteral("--toggle-window")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return wayland_->shown(wayland_->capture()).isEmpty(); })) << "the window is put away";
    ASSERT_EQ(app_.launchAgain(onWayland(), {QStringLiteral("--toggle-window")}).exitCode, 0);
    expectPainted(shownWindow(1060, QStringLiteral("shown-again")), QStringLiteral("shown-again"), 0);
    EXPECT_TRUE(app_.running()) << app_.output().toStdString();
}

TEST_F(WindowOnWayland, AlertAppearsOverItsWindow)
{
    ASSERT_TRUE(app_.startApplication(onWayland(), {QStringLiteral("--update-failed")}));
    // The login window with the failed update's alert: nothing shown outside the window.
    QImage screen;
    QImage previous;
    const bool shown = waitUntil([&] {
        previous = screen;
        screen = wayland_->capture();
        return !screen.isNull() && screen == previous && ScreenImage(screen).warningSign(wayland_->shown(screen)) > 100;
    });
    EXPECT_TRUE(shown) << "no alert with its warning sign on weston; output:\n" << app_.output().toStdString();
    const QRect window = wayland_->shown(screen);
    keep(ScreenImage(screen.copy(window)), QStringLiteral("alert"));
    // The login window with its frame is 526 x 463; an alert elsewhere would widen what is shown.
    EXPECT_LE(window.width(), 540) << "the alert is not over its window";
    EXPECT_LE(window.height(), 480) << "the alert is not over its window";
}

// The caption window at each opacity step of the settings panel, restored with that opacity.
class TranslucencyOnWayland : public WindowOnWayland, public testing::WithParamInterface<double> {
protected:
    // Starts the application signed in (a stored session), in English, at the opacity under test.
    void startSignedIn(QProcessEnvironment environment)
    {
        ASSERT_TRUE(app_.storeSessionOf(QStringLiteral("demo"), QStringLiteral("vexa-demo")));
        ASSERT_TRUE(app_.presetSettings(QJsonObject{{QStringLiteral("opacity"), GetParam()},
                                                    {QStringLiteral("uiLanguage"), QStringLiteral("en")}}));
        ASSERT_TRUE(app_.startApplication(environment));
    }
};

TEST_P(TranslucencyOnWayland, CaptionWindowComposesOverTheDesktop)
{
    const double opacity = GetParam();
    const QString step = QStringLiteral("translucency-%1").arg(std::lround(opacity * 100));
    ASSERT_NO_FATAL_FAILURE(startSignedIn(onWayland()));
    const ScreenImage content = signedInClientArea(step);
    expectComposed(content, {opacity, westonBackground}, 18, QStringLiteral("window"));
}

TEST_P(TranslucencyOnWayland, CompactStripComposesOverTheDesktop)
{
    const double opacity = GetParam();
    const QString step = QStringLiteral("strip-%1").arg(std::lround(opacity * 100));
    // Weston's headless screen has no input devices: the strip is chosen in the settings panel over the
    // accessibility bus, which the toolkit's bridge joins at once here.
    QProcessEnvironment environment = onWayland();
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    ASSERT_NO_FATAL_FAILURE(startSignedIn(environment));
    signedInClientArea(step + QStringLiteral("-window"));
    QProcess press;
    press.setProcessChannelMode(QProcess::MergedChannels);
    press.start(QStringLiteral(VEXA_SYSTEM_PYTHON),
                {QStringLiteral(VEXA_PRESS_CONTROLS), QString::number(app_.pid()),
                 QStringLiteral("push button=") +
                     StringTable::shared().string(QStringLiteral("settings"), QStringLiteral("en")),
                 QStringLiteral("check box=") +
                     StringTable::shared().string(QStringLiteral("minimal_mode"), QStringLiteral("en"))});
    ASSERT_TRUE(press.waitForFinished(2 * patienceMs));
    ASSERT_EQ(press.exitCode(), 0) << press.readAll().toStdString();
    // The strip has no frame: its own margin reaches the window's top left corner, where the framed
    // window has its title bar.
    const Composition composition{opacity, westonBackground};
    const ScreenImage content = signedInClientArea(step, false, [&](const ScreenImage& client) {
        return !client.isNull() && ScreenImage::near(client.pixel({5, 5}).rgb(), composition.margin(), 3);
    });
    expectComposed(content, composition, 10, QStringLiteral("strip"));
}

INSTANTIATE_TEST_SUITE_P(OpacitySteps, TranslucencyOnWayland, testing::Values(0.4, 0.6, 0.8, 1.0),
                         [](const testing::TestParamInfo<double>& info) {
                             return std::to_string(std::lround(info.param * 100));
                         });

// The platform a Wayland session gets, judged by where the window appears.
struct PlatformCase {
    const char* name;
    // QT_QPA_PLATFORM, or empty for none.
    const char* platform;
    bool expectOnX;
};

void PrintTo(const PlatformCase& platformCase, std::ostream* out)
{
    *out << platformCase.name;
}

class PlatformOnWaylandSession : public WindowOnWayland, public testing::WithParamInterface<PlatformCase> {};

TEST_P(PlatformOnWaylandSession, StartsOnXWaylandUnlessThePlatformWasChosen)
{
    prefix_ = QStringLiteral("session-%1").arg(QLatin1String(GetParam().name));
    // The composited X desktop stands in for XWayland.
    XDesktop x(qEnvironmentVariable("VEXA_TEST_X_COMPOSITED_DISPLAY"));
    ASSERT_TRUE(x.connected());
    QProcessEnvironment session;
    session.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland_->socket());
    session.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    session.insert(QStringLiteral("DISPLAY"), x.name());
    if (*GetParam().platform) {
        session.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(GetParam().platform));
    }
    ASSERT_TRUE(app_.startApplication(session));
    if (GetParam().expectOnX) {
        EXPECT_TRUE(waitUntil([&] { return !x.windowsOf(app_.pid()).empty(); }))
            << "no window on the X server; output:\n"
            << app_.output().toStdString();
        EXPECT_TRUE(wayland_->shown(wayland_->capture()).isEmpty()) << "a window on weston too";
    } else {
        shownWindow(520, QStringLiteral("login"));
        EXPECT_TRUE(x.windowsOf(app_.pid()).empty()) << "a window on the X server too";
    }
}

INSTANTIATE_TEST_SUITE_P(Platforms, PlatformOnWaylandSession,
                         testing::Values(PlatformCase{"default", "", true},
                                         PlatformCase{"chosenWayland", "wayland", false}),
                         [](const testing::TestParamInfo<PlatformCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexa::acceptance
