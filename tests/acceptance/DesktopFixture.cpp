/*
 * Saves each test's pictures under numbered names and checks that a picture is painted in the
 * theme's colours. The counter steps_ belongs to the fixture, so the pictures of one test number
 * 01, 02 and so on in the order they were kept.
 */
#include "acceptance/DesktopFixture.h"

#include "ui/kit/DesktopTheme.h"

#include <QDir>

namespace vexa::acceptance {

void DesktopFixture::keep(const ScreenImage& shot, const QString& step)
{
    // The step number is padded to two digits, so the third picture of prefix "wayland" kept as
    // "login" becomes wayland-03-login.png.
    const QString path =
        QDir(AppUnderTest::screenshotFolder())
            .filePath(QStringLiteral("%1-%2-%3.png").arg(prefix_).arg(++steps_, 2, 10, QLatin1Char('0')).arg(step));
    EXPECT_TRUE(shot.image().save(path)) << path.toStdString();
    std::printf("screenshot %s\n", qPrintable(path));
}

void DesktopFixture::expectPainted(const ScreenImage& shot, const QString& step, double backgroundShare)
{
    // A fatal assertion only leaves this helper, so a null picture skips the remaining checks but
    // the calling test goes on.
    ASSERT_FALSE(shot.isNull()) << step.toStdString() << ": nothing to read back";
    const double area = shot.rect().width() * shot.rect().height();
    EXPECT_GE(shot.distinctColours(), 60) << step.toStdString() << ": hardly any colours, not painted";
    EXPECT_GE(shot.count(DesktopTheme::text(), 4), 30) << step.toStdString() << ": no text in the theme's colour";
    // Exact black or exact white on 5 % of the picture fails; for the 1060 × 720 client area that
    // is 38,160 pixels.
    EXPECT_LT(shot.count(Qt::black, 0), 0.05 * area) << step.toStdString() << ": a black hole";
    EXPECT_LT(shot.count(Qt::white, 0), 0.05 * area) << step.toStdString() << ": a white hole";
    const int background = shot.count(DesktopTheme::background(), 3) + shot.count(DesktopTheme::surface(), 3);
    EXPECT_GE(background, backgroundShare * area)
        << step.toStdString() << ": " << background << " of " << area << " pixels in the theme's background";
}

} // namespace vexa::acceptance
