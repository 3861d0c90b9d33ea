// What a compositing X desktop shows through the caption window and the compact strip at each opacity
// step the settings panel offers, over a backdrop of one known colour.
#include "acceptance/Composition.h"
#include "acceptance/XDesktopFixture.h"

namespace vexa::acceptance {
namespace {

// Runs on the composited X display and paints its whole background in screenBackdrop() before the
// test, so every pixel the window lets through has a known colour to check the formulas against.
class TranslucencyOnX11 : public XDesktopFixture {
protected:
    void SetUp() override
    {
        prefix_ = QStringLiteral("translucency-x11");
        connectTo("VEXA_TEST_X_COMPOSITED_DISPLAY", true);
        ASSERT_TRUE(desktop_->coverBackground(screenBackdrop()));
    }
};

TEST_F(TranslucencyOnX11, WindowAndStripComposeAtEveryOpacityStep)
{
    ASSERT_TRUE(app_.storeSessionOf(QStringLiteral("demo"), QStringLiteral("vexa-demo")));
    ASSERT_TRUE(app_.presetSettings({{QStringLiteral("uiLanguage"), QStringLiteral("en")}}));
    start();
    const Window main = mainWindow(QSize(1060, 720));
    ASSERT_NE(main, 0u);
    const ScreenImage opaque = capture(main, QStringLiteral("opaque"));
    // The buttons are looked for only in the top 90 rows of the opaque window; the assertion
    // message names the three expected there.
    const std::optional<ScreenImage::Band> header = buttonRow(opaque, 3, QRect(0, 0, opaque.rect().width(), 90));
    ASSERT_TRUE(header) << "pin, settings and log-out buttons";
    // Buttons stay where they are at every opacity; only their fills change.
    const QRect settings = header->shapes[header->shapes.size() - 2];

    std::optional<SettingsChoices> choices;
    const double steps[] = {0.4, 0.6, 0.8, 1.0};
    // The same index selects the opacity step and the matching choice in the panel, which are
    // found in the same order.
    for (int index = 0; index < 4; ++index) {
        const double opacity = steps[index];
        // The percentage names the pictures: 0.6 gives "60", so strip-60 and window-60.
        const QString percent = QString::number(std::lround(opacity * 100));
        ASSERT_TRUE(desktop_->click(onScreen(main, settings)));
        const Window panel = waitForSheet(main);
        ASSERT_NE(panel, 0u);
        // The choices are read from the first panel only, and their shapes are reused in every
        // later step.
        if (!choices) {
            choices = settingsChoicesIn(capture(panel, QStringLiteral("settings")));
            ASSERT_TRUE(choices) << "the four opacity choices and the compact strip choice below them";
        }
        ASSERT_TRUE(desktop_->click(onScreen(panel, choices->opacities.shapes[static_cast<size_t>(index)])));
        ASSERT_TRUE(desktop_->click(onScreen(panel, choices->compactStrip)));
        // The strip is checked only once the panel is gone and the window has lost its frame.
        ASSERT_TRUE(waitUntil([&] { return !sheetOver(main) && !framed(main); }))
            << "the strip at " << percent.toStdString() << " %";
        // The strip's content padding is 10 and the framed window's is 18.
        expectComposed(capture(main, QStringLiteral("strip-") + percent), {opacity, screenBackdrop()}, 10,
                       QStringLiteral("strip"));

        // Escape brings back the framed window, whose settings button the next step clicks again.
        ASSERT_TRUE(desktop_->key(QStringLiteral("Escape")));
        ASSERT_TRUE(waitUntil([&] { return framed(main); })) << "Escape leaves the strip";
        expectComposed(capture(main, QStringLiteral("window-") + percent), {opacity, screenBackdrop()}, 18,
                       QStringLiteral("window"));
    }
}

} // namespace
} // namespace vexa::acceptance
