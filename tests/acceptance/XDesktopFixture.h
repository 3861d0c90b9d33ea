#pragma once

#include "acceptance/DesktopFixture.h"
#include "acceptance/XDesktop.h"

#include <QColor>
#include <QProcessEnvironment>
#include <QSize>

#include <memory>
#include <optional>
#include <vector>

namespace vexa::acceptance {

// A screen test on one of the X desktops of the test environment: the application's windows there, as
// the window manager lists them, and what the server shows of them.
class XDesktopFixture : public DesktopFixture {
protected:
    using Window = XDesktop::Window;

    // Connects to the desktop named by the environment variable `variable`, checks that it composites
    // exactly when `composited`, and starts the reference service with no stored session.
    void connectTo(const char* variable, bool composited);
    // Starts the application on the desktop; `extra` adds to or overrides its environment.
    void start(double scale = 1, const QStringList& arguments = {}, const QProcessEnvironment& extra = {});

    // The application's main window: its one viewable window that is transient for no other.
    std::optional<Window> mainWindowNow() const;
    Window mainWindow(QSize size);
    // A viewable sheet or alert of the application over `owner`.
    std::optional<Window> sheetOver(Window owner) const;
    Window waitForSheet(Window owner);
    // Every viewable sheet and alert over `owner`, bottom to top.
    std::vector<Window> sheetsOver(Window owner) const;
    bool above(Window upper, Window lower) const;
    bool pinned(Window window) const;
    bool framed(Window window) const;

    // The window as the screen shows it, once the picture stops changing (or as it is after a while:
    // live captions may keep it moving), kept as `step`.
    ScreenImage capture(Window window, const QString& step);
    // Where a shape found in a picture of `window` is on the screen.
    QPoint onScreen(Window window, const QRect& shape) const;

    std::unique_ptr<XDesktop> desktop_;
};

// Buttons of the kit: ordinary and selected fills.
const std::vector<QColor>& buttonFills();
// The first band of at least `count` buttons that starts within `area`.
std::optional<ScreenImage::Band> buttonRow(const ScreenImage& shot, size_t count, const QRect& area,
                                           const std::vector<QColor>& fills = buttonFills());

// The choices of the settings panel found in a picture of it: the four opacity steps and the compact
// strip choice below them.
struct SettingsChoices {
    ScreenImage::Band opacities;
    QRect compactStrip;
};
std::optional<SettingsChoices> settingsChoicesIn(const ScreenImage& panel);

} // namespace vexa::acceptance
