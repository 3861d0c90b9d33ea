/*
 * Answers colour questions about a captured picture by comparing each channel of a pixel with a
 * target colour. count, warningSign and lightText all reduce to countWhere, which clips the area
 * to the picture first. bands scans the picture row by row for runs of the fill colours, grows a
 * band while consecutive rows repeat the same runs, and joins bands that a label splits apart.
 */
#include "acceptance/ScreenImage.h"

#include <QSet>

#include <cmath>
#include <cstdlib>

namespace vexa::acceptance {

bool ScreenImage::near(QRgb pixel, const QColor& colour, int tolerance)
{
    // Each channel is checked on its own and alpha is ignored: with tolerance 3, (103, 100, 97) is
    // near (100, 100, 100), but (104, 100, 100) is not.
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

QColor ScreenImage::blend(const QColor& front, const QColor& back, double alpha)
{
    // Each channel is rounded on its own: 200 over 100 at alpha 0.36 gives lround(72 + 64) = 136.
    const auto mix = [alpha](int f, int b) { return static_cast<int>(std::lround(f * alpha + b * (1 - alpha))); };
    return QColor(mix(front.red(), back.red()), mix(front.green(), back.green()), mix(front.blue(), back.blue()));
}

int ScreenImage::distinctColours() const
{
    // QRgb keeps alpha, so the same colour at two alpha values counts as two colours.
    QSet<QRgb> colours;
    for (int y = 0; y < image_.height(); ++y) {
        for (int x = 0; x < image_.width(); ++x) {
            colours.insert(image_.pixel(x, y));
        }
    }
    return static_cast<int>(colours.size());
}

int ScreenImage::count(const QColor& colour, int tolerance, QRect area) const
{
    return countWhere([&](const QColor& pixel) { return near(pixel.rgb(), colour, tolerance); }, area);
}

int ScreenImage::countWhere(const std::function<bool(const QColor&)>& match, QRect area) const
{
    // A null area means the whole picture. Any other area is clipped, so pixels off the picture
    // are never read, and an area wholly outside it counts 0.
    area = area.isNull() ? image_.rect() : area.intersected(image_.rect());
    int matches = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            matches += match(QColor(image_.pixel(x, y))) ? 1 : 0;
        }
    }
    return matches;
}

int ScreenImage::warningSign(QRect area) const
{
    return countWhere([](const QColor& c) { return c.red() > 200 && c.green() > 170 && c.blue() < 90; }, area);
}

int ScreenImage::lightText(QRect area) const
{
    return countWhere([](const QColor& c) { return c.red() > 180 && c.green() > 180 && c.blue() > 180; }, area);
}

std::vector<ScreenImage::Band> ScreenImage::bands(const std::vector<QColor>& fills, int minimumWidth, int minimumHeight,
                                                  int tolerance) const
{
    const auto filled = [&](QRgb pixel) {
        for (const QColor& fill : fills) {
            if (near(pixel, fill, tolerance)) {
                return true;
            }
        }
        return false;
    };
    const auto runsAt = [&](int y) {
        std::vector<std::pair<int, int>> runs;
        int start = -1;
        // x runs one past the last column, so a run that reaches the right edge is closed as well.
        for (int x = 0; x <= image_.width(); ++x) {
            const bool inside = x < image_.width() && filled(image_.pixel(x, y));
            if (inside && start < 0) {
                start = x;
            } else if (!inside && start >= 0) {
                // Runs are stored with both ends inclusive: a run from x = 10 through x = 39 is 30
                // wide and kept when minimumWidth is at most 30.
                if (x - start >= minimumWidth) {
                    runs.emplace_back(start, x - 1);
                }
                start = -1;
            }
        }
        return runs;
    };
    // Rounded corners shorten the runs of a shape's first and last rows by a few pixels.
    const auto sameShapes = [](const std::vector<std::pair<int, int>>& a, const std::vector<std::pair<int, int>>& b) {
        // A row without runs never matches, so an empty row always ends the band above it.
        if (a.size() != b.size() || a.empty()) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            // Runs are paired by index, and each end may move by up to 8 pixels between rows.
            if (std::abs(a[i].first - b[i].first) > 8 || std::abs(a[i].second - b[i].second) > 8) {
                return false;
            }
        }
        return true;
    };

    std::vector<Band> found;
    std::vector<std::pair<int, int>> previous;
    int top = 0;
    std::vector<std::pair<int, int>> widest;
    // A label cuts a row of buttons into the rows above and below it: one band again.
    const auto sameRow = [](const Band& a, const Band& b) {
        // Two bands join only with the same number of shapes, at most 24 rows from the first
        // band's bottom to the second's top, and shape edges within 8 pixels.
        if (a.shapes.size() != b.shapes.size() || b.top - a.bottom > 24) {
            return false;
        }
        for (size_t i = 0; i < a.shapes.size(); ++i) {
            if (std::abs(a.shapes[i].left() - b.shapes[i].left()) > 8 ||
                std::abs(a.shapes[i].right() - b.shapes[i].right()) > 8) {
                return false;
            }
        }
        return true;
    };
    const auto add = [&](Band band) {
        if (!found.empty() && sameRow(found.back(), band)) {
            Band& previousBand = found.back();
            previousBand.bottom = band.bottom;
            for (size_t i = 0; i < band.shapes.size(); ++i) {
                // Joining keeps the outer bounds of each pair of shapes, so the button's rows
                // above and below its label become one rectangle.
                previousBand.shapes[i] = previousBand.shapes[i].united(band.shapes[i]);
            }
        } else {
            found.push_back(band);
        }
    };
    const auto close = [&](int bottom) {
        // An empty previous means the rows since top held no runs. With the default minimumHeight
        // of 5, rows 100 to 103 (4 rows) make no band.
        if (!previous.empty() && bottom - top + 1 >= minimumHeight) {
            Band band{top, bottom, {}};
            for (const auto& [left, right] : widest) {
                band.shapes.emplace_back(QPoint(left, top), QPoint(right, bottom));
            }
            add(band);
        }
    };
    // The pass goes one row past the bottom with no runs, which closes a band that reaches the
    // last row.
    for (int y = 0; y <= image_.height(); ++y) {
        const std::vector<std::pair<int, int>> runs =
            y < image_.height() ? runsAt(y) : std::vector<std::pair<int, int>>{};
        if (sameShapes(runs, previous)) {
            for (size_t i = 0; i < runs.size(); ++i) {
                // widest keeps the outermost ends seen, so the shorter first and last rows under
                // rounded corners do not narrow the shape.
                widest[i].first = std::min(widest[i].first, runs[i].first);
                widest[i].second = std::max(widest[i].second, runs[i].second);
            }
            continue;
        }
        // The runs changed, so rows top through y − 1 become a band if tall enough, and a new band
        // starts at row y.
        close(y - 1);
        previous = runs;
        widest = runs;
        top = y;
    }
    return found;
}

} // namespace vexa::acceptance
