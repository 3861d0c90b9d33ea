#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <functional>
#include <vector>

namespace vexa::acceptance {

// Questions about a picture read back from a display server: is it painted, which of the theme's
// colours does it show, where are the buttons of a given fill.
class ScreenImage {
public:
    explicit ScreenImage(QImage image) : image_(std::move(image)) {}

    const QImage& image() const { return image_; }
    bool isNull() const { return image_.isNull(); }
    QRect rect() const { return image_.rect(); }

    // The number of different colours: a painted window with text has hundreds (antialiasing), a
    // blank or single-colour one a handful.
    int distinctColours() const;
    // Pixels within `tolerance` (per channel) of `colour` inside `area` (everything by default).
    int count(const QColor& colour, int tolerance = 3, QRect area = {}) const;
    QColor pixel(QPoint point) const { return QColor(image_.pixel(point)); }
    // Pixels inside `area` (everything by default) for which `match` holds.
    int countWhere(const std::function<bool(const QColor&)>& match, QRect area = {}) const;
    // Pixels of the warning sign an alert shows beside its text: yellow, which no screen of the
    // application uses.
    int warningSign(QRect area = {}) const;
    // Pixels of light text: all three channels above 180.
    int lightText(QRect area = {}) const;

    // A row of filled shapes, such as buttons: the rows y0…y1 of the picture in which the same
    // horizontal runs of `fills` colours recur.
    struct Band {
        int top = 0;
        int bottom = 0;
        std::vector<QRect> shapes;
    };
    // Bands at least `minimumHeight` rows tall whose runs are at least `minimumWidth` wide, from top
    // to bottom. A button's label interrupts its fill, so the rows above the label make its band.
    std::vector<Band> bands(const std::vector<QColor>& fills, int minimumWidth, int minimumHeight = 5,
                            int tolerance = 3) const;

    static bool near(QRgb pixel, const QColor& colour, int tolerance);
    // What a compositor shows for `front` drawn with `alpha` over `back`.
    static QColor blend(const QColor& front, const QColor& back, double alpha);

private:
    QImage image_;
};

} // namespace vexa::acceptance
