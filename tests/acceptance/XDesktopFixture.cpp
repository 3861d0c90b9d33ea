/*
 * Test steps for screen tests on an X test display. They connect to the display and check
 * compositing, start the application there, find its windows through the window manager's lists,
 * and photograph them. The application's windows are found by its pid. A main window is a viewable
 * one with no transient-for hint, and a sheet is a viewable window that is transient for a given
 * owner. connectTo has to run first, because every other member goes through desktop_. The free
 * functions at the end read rows of buttons and the settings choices out of pictures.
 */
#include "acceptance/XDesktopFixture.h"

#include "ui/kit/DesktopTheme.h"

#include <QThread>

#include <algorithm>

namespace vexa::acceptance {

void XDesktopFixture::connectTo(const char* variable, bool composited)
{
    const QString display = qEnvironmentVariable(variable);
    // A fatal assertion returns from connectTo at once, so later steps never run against a missing
    // or failed display.
    ASSERT_FALSE(display.isEmpty()) << variable << " is not set: run the tests inside scripts/test-env";
    desktop_ = std::make_unique<XDesktop>(display);
    ASSERT_TRUE(desktop_->connected()) << display.toStdString();
    // The compositing state is polled rather than read once, so that a compositing manager still
    // starting up is not misjudged.
    ASSERT_TRUE(waitUntil([&] { return desktop_->compositing() == composited; }))
        << "compositing manager " << (composited ? "missing" : "unexpected");
    // A function-local static, so network isolation runs once per test process and every later
    // test reuses its result. A non-empty result is reported as the failure.
    static const QString isolated = AppUnderTest::isolateNetwork();
    ASSERT_TRUE(isolated.isEmpty()) << isolated.toStdString();
    ASSERT_TRUE(app_.startService());
    ASSERT_TRUE(AppUnderTest::forgetStoredSession());
}

void XDesktopFixture::start(double scale, const QStringList& arguments, const QProcessEnvironment& extra)
{
    QProcessEnvironment display;
    display.insert(QStringLiteral("DISPLAY"), desktop_->name());
    display.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // QT_SCALE_FACTOR is only set for scales other than 1.
    if (scale != 1) {
        display.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    }
    // Inserted last, so the entries of `extra` override DISPLAY, the platform and the scale.
    display.insert(extra);
    ASSERT_TRUE(app_.startApplication(display, arguments));
}

std::optional<XDesktopFixture::Window> XDesktopFixture::mainWindowNow() const
{
    // Returns the first match in bottom-to-top order. Windows that are transient for another
    // window or not viewable are skipped.
    for (Window window : desktop_->windowsOf(app_.pid())) {
        if (!desktop_->transientFor(window) && desktop_->viewable(window)) {
            return window;
        }
    }
    return std::nullopt;
}

XDesktopFixture::Window XDesktopFixture::mainWindow(QSize size)
{
    std::optional<Window> found;
    // The wait needs both the window and its client size. A window that is shown but not yet at
    // `size` keeps the wait going.
    const bool shown = waitUntil([&] {
        found = mainWindowNow();
        return found && desktop_->geometry(*found).size() == size;
    });
    EXPECT_TRUE(shown) << "no viewable main window of " << size.width() << " x " << size.height() << "; output:\n"
                       << app_.output().toStdString();
    // On timeout the failure is recorded with EXPECT, so the test goes on and 0 stands for the
    // window.
    return found.value_or(0);
}

std::vector<XDesktopFixture::Window> XDesktopFixture::sheetsOver(Window owner) const
{
    std::vector<Window> sheets;
    for (Window window : desktop_->windowsOf(app_.pid())) {
        // transientFor returns an optional, so a window with no hint never equals `owner`.
        if (desktop_->transientFor(window) == owner && desktop_->viewable(window)) {
            sheets.push_back(window);
        }
    }
    return sheets;
}

std::optional<XDesktopFixture::Window> XDesktopFixture::sheetOver(Window owner) const
{
    const std::vector<Window> sheets = sheetsOver(owner);
    // The front of the list is the lowest sheet in the stacking order.
    return sheets.empty() ? std::nullopt : std::optional<Window>(sheets.front());
}

XDesktopFixture::Window XDesktopFixture::waitForSheet(Window owner)
{
    std::optional<Window> sheet;
    // The assignment inside the condition keeps the last sheet found for the return.
    EXPECT_TRUE(waitUntil([&] { return (sheet = sheetOver(owner)).has_value(); })) << "no sheet appeared";
    return sheet.value_or(0);
}

bool XDesktopFixture::above(Window upper, Window lower) const
{
    const std::vector<Window> order = desktop_->stacking();
    const auto upperAt = std::find(order.begin(), order.end(), upper);
    const auto lowerAt = std::find(order.begin(), order.end(), lower);
    // The stacking list runs from bottom to top, so a later position means higher. If either
    // window is not listed, the answer is false.
    return upperAt != order.end() && lowerAt != order.end() && upperAt > lowerAt;
}

bool XDesktopFixture::pinned(Window window) const
{
    return desktop_->state(window).contains(QStringLiteral("_NET_WM_STATE_ABOVE"));
}

bool XDesktopFixture::framed(Window window) const
{
    // Index 2 is the top extent. Extents of {4, 4, 4, 4} count as unframed, and so does a missing
    // property (-1).
    return desktop_->frameExtents(window)[2] > 8;
}

ScreenImage XDesktopFixture::capture(Window window, const QString& step)
{
    QImage last = desktop_->capture(desktop_->geometry(window));
    // Takes a new picture every 250 ms until two in a row are equal, with 1500 passed as the
    // limit. The geometry is re-read each time, and the result is ignored, so the last picture is
    // kept either way.
    waitUntil(
        [&] {
            QThread::msleep(250);
            const QImage next = desktop_->capture(desktop_->geometry(window));
            const bool same = next == last;
            last = next;
            return same;
        },
        1500);
    ScreenImage shot(last);
    keep(shot, step);
    return shot;
}

QPoint XDesktopFixture::onScreen(Window window, const QRect& shape) const
{
    // For example, a window at (100, 200) and a shape QRect(10, 20, 40, 30), whose center is (29,
    // 34), give (129, 234).
    return desktop_->geometry(window).topLeft() + shape.center();
}

const std::vector<QColor>& buttonFills()
{
    // Static, so the theme colours are read once, on the first call.
    static const std::vector<QColor> fills{DesktopTheme::control(), DesktopTheme::selected()};
    return fills;
}

std::optional<ScreenImage::Band> buttonRow(const ScreenImage& shot, size_t count, const QRect& area,
                                           const std::vector<QColor>& fills)
{
    // Returns the first band, in the order bands gives them, that has at least `count` shapes and
    // whose first shape starts inside `area`.
    for (const ScreenImage::Band& band : shot.bands(fills, 24)) {
        if (band.shapes.size() >= count && area.contains(band.shapes.front().topLeft())) {
            return band;
        }
    }
    return std::nullopt;
}

std::optional<SettingsChoices> settingsChoicesIn(const ScreenImage& panel)
{
    std::optional<ScreenImage::Band> opacities;
    for (const ScreenImage::Band& band : panel.bands(buttonFills(), 24)) {
        // The first band of exactly four shapes is taken as the opacity steps. After it, the first
        // single-shape band whose top lies more than 8 pixels below the steps counts as the strip
        // choice. For example, with the steps ending at 120, a band at 129 or lower qualifies.
        if (!opacities && band.shapes.size() == 4) {
            opacities = band;
        } else if (opacities && band.shapes.size() == 1 && band.top > opacities->bottom + 8) {
            return SettingsChoices{*opacities, band.shapes.front()};
        }
    }
    return std::nullopt;
}

} // namespace vexa::acceptance
