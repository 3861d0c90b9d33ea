#include "acceptance/Composition.h"

#include "ui/kit/DesktopTheme.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace vexa::acceptance {

QColor screenBackdrop()
{
    return QColor(0x2f, 0x7f, 0x5f);
}

QColor Composition::margin() const
{
    return ScreenImage::blend(DesktopTheme::background(), backdrop, opacity * opacity);
}

QColor Composition::pane() const
{
    const double x = opacity;
    const double surface = x >= 1 ? 1 : (x - x * x) / (1 - x * x);
    return ScreenImage::blend(DesktopTheme::surface(), margin(), surface);
}

void expectComposed(const ScreenImage& content, const Composition& composition, int padding, const QString& what)
{
    ASSERT_FALSE(content.isNull()) << what.toStdString();
    const QSize client(1060, 720);
    // Only the top left of the window is read: a compositor may leave the rest of it off the screen.
    // The bottom row of panes starts above the middle in both the window and the strip; the pane on
    // its left and the gap above it are read in the pane's padding, where no text is drawn.
    const int row = client.height() / 2 + 20;
    const int paneColumn = padding + 5;
    ASSERT_TRUE(content.rect().contains(QPoint(paneColumn, row))) << what.toStdString() << ": too little is shown";
    const QColor pane = content.pixel({paneColumn, row});
    // Up the pane's padding to its rounded top edge; the gap between the rows lies right above it.
    int edge = row;
    while (edge > 0 && content.pixel({paneColumn, edge - 1}) == pane) {
        --edge;
    }
    struct Sample {
        const char* part;
        QPoint at;
        QColor formula;
    };
    const Sample samples[] = {
        {"margin", {padding / 2, row}, composition.margin()},
        {"pane", {paneColumn, row}, composition.pane()},
        {"gap", {paneColumn, edge - 6}, composition.margin()},
    };
    for (const Sample& sample : samples) {
        const QColor measured = content.pixel(sample.at);
        const QColor& formula = sample.formula;
        std::printf("%s at %.0f %%, %s at (%d, %d): measured %d,%d,%d, formula %d,%d,%d\n", qPrintable(what),
                    composition.opacity * 100, sample.part, sample.at.x(), sample.at.y(), measured.red(),
                    measured.green(), measured.blue(), formula.red(), formula.green(), formula.blue());
        EXPECT_TRUE(ScreenImage::near(measured.rgb(), formula, 3))
            << what.toStdString() << " at " << composition.opacity * 100 << " %: the " << sample.part << " at ("
            << sample.at.x() << ", " << sample.at.y() << ") is " << measured.red() << "," << measured.green() << ","
            << measured.blue() << ", the formula gives " << formula.red() << "," << formula.green() << ","
            << formula.blue();
    }
    // Text keeps the theme's text colour exactly: the panes' placeholders, and in the window the
    // buttons' labels.
    const QRect upperHalf(padding, padding, client.width() - 2 * padding, client.height() / 2);
    EXPECT_GE(content.count(DesktopTheme::text(), 3, upperHalf), 40)
        << what.toStdString() << " at " << composition.opacity * 100 << " %: no opaque text";
}

} // namespace vexa::acceptance
