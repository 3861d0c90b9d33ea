#pragma once

#include <QRect>
#include <QString>

#include <vector>

class QWidget;

namespace vexa::test {

// A text that a view shows cut off: the rectangle it needs against the one it is given.
struct ClippedText {
    QString widget;
    QString text;
    QSize needed;
    QRect given;
    QString reason;
};

// Walks every visible label under `root` and reports the texts that do not fit: a single line wider
// or taller than its label, wrapped lines taller than their label or with a word wider than it, or a
// label that reaches outside one of its containers (up to the viewport of a scroll area, whose content
// is scrolled rather than cut). Texts shortened on purpose (ElidedLabel) must be shortened in the
// middle, keeping the text's beginning and end around one ellipsis, and fit.
std::vector<ClippedText> clippedTexts(const QWidget* root);

// Lets the layouts under `root` settle: a wrapped text's height follows the width it got, which can
// take its containers a few passes. True once a pass changes no geometry.
bool settleLayouts(QWidget* root);

// One line per clipped text, for a failure message.
QString describe(const std::vector<ClippedText>& clipped);

// Keeps a picture of `view` as `name`.png in the folder of clipping failures of this build, and
// returns its path.
QString keepPicture(QWidget* view, const QString& name);

} // namespace vexa::test
