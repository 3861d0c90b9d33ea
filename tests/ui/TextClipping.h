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
// is scrolled rather than cut). Labels that elide on purpose are not labels (ElidedLabel) and are not
// walked.
std::vector<ClippedText> clippedTexts(const QWidget* root);

// Lets the layouts under `root` settle: a wrapped text's height follows the width it got, which can
// take its containers a few passes. True once a pass changes no geometry.
bool settleLayouts(QWidget* root);

// One line per clipped text, for a failure message.
QString describe(const std::vector<ClippedText>& clipped);

} // namespace vexa::test
