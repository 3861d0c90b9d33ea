/*
 * Finds text that a widget tree shows cut off, for tests to report. clippedTexts measures every
 * visible QLabel against its own rectangle. Through cuttingContainer it also checks the label
 * against each ancestor up to its window or a scroll area's viewport. It then checks that every
 * ElidedLabel's shortened text fits and is cut in the middle. Each finding is a ClippedText named
 * by nameOf; describe turns the list into a failure message and keepPicture saves a screenshot.
 * settleLayouts belongs before the check, since pending layout passes can still move the geometry
 * it reads.
 */
#include "TextClipping.h"

#include "ui/kit/ElidedLabel.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QStringList>

namespace vexa::test {
namespace {

// Builds a slash-separated path from the top-level ancestor down to the widget, using each object
// name or, when that is empty, the class name: an unnamed QDialog holding "form" holding an
// unnamed QLabel gives "QDialog/form/QLabel".
QString nameOf(const QWidget* widget)
{
    QStringList path;
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        path.prepend(at->objectName().isEmpty() ? QString::fromLatin1(at->metaObject()->className())
                                                : at->objectName());
    }
    return path.join(u'/');
}

// The first container that cuts the label off, if any.
const QWidget* cuttingContainer(const QLabel* label, const QWidget* root)
{
    // Up to the label's window: a window is not cut off by the one it belongs to.
    for (const QWidget* child = label; child != root && !child->isWindow() && child->parentWidget();
         child = child->parentWidget()) {
        const QWidget* parent = child->parentWidget();
        // Reaching a scroll area's viewport ends the search with no finding, because what lies
        // behind a viewport is scrolled, not cut.
        if (qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) &&
            static_cast<const QAbstractScrollArea*>(parent->parentWidget())->viewport() == parent) {
            return nullptr;
        }
        // The label's own rectangle is tested against each ancestor in turn: a 100-wide label at x
        // 90 of a 150-wide ancestor ends at 190 and makes that ancestor the finding.
        const QRect inParent(label->mapTo(parent, QPoint(0, 0)), label->size());
        if (!parent->rect().contains(inParent)) {
            return parent;
        }
    }
    return nullptr;
}

} // namespace

std::vector<ClippedText> clippedTexts(const QWidget* root)
{
    std::vector<ClippedText> clipped;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        // The test compares the format that is set, so a label left at Qt::AutoText is measured
        // like plain text.
        if (!label->isVisibleTo(root) || label->text().isEmpty() || label->textFormat() == Qt::RichText) {
            continue;
        }
        const QRect given = label->rect();
        const auto report = [&](QSize needed, const char* reason) {
            clipped.push_back({nameOf(label), label->text(), needed, given, QString::fromLatin1(reason)});
        };
        // What the label asks for to draw its text, by its own measure.
        if (label->wordWrap()) {
            // The needed height is measured at the width the label has, and the minimum size
            // hint's width is taken as its widest word. A 120-wide label whose widest word needs
            // 140 is reported as 140 by its wrapped height, and the height check is then skipped.
            const int height = label->heightForWidth(given.width());
            const int widestWord = label->minimumSizeHint().width();
            if (widestWord > given.width()) {
                report(QSize(widestWord, height), "a word is wider than its label");
            } else if (height > given.height()) {
                report(QSize(given.width(), height), "wrapped lines are taller than their label");
            }
        } else if (const QSize needed = label->sizeHint();
                   needed.width() > given.width() || needed.height() > given.height()) {
            report(needed, "the line does not fit its label");
        }
        // This runs regardless of the measures above, so one label can yield two findings. back()
        // is the finding just added, and its reason gets the container's path and size appended.
        if (const QWidget* container = cuttingContainer(label, root)) {
            report(label->size(), "its container cuts it off");
            clipped.back().reason += QStringLiteral(" (%1, %2 x %3)")
                                         .arg(nameOf(container))
                                         .arg(container->width())
                                         .arg(container->height());
        }
    }
    for (const ElidedLabel* label : root->findChildren<ElidedLabel*>()) {
        if (!label->isVisibleTo(root) || label->text().isEmpty()) {
            continue;
        }
        const QString shown = label->displayedText();
        // The width of the text actually drawn, in the label's font, is compared with the contents
        // rectangle, which excludes margins.
        const int width = label->fontMetrics().horizontalAdvance(shown);
        const auto report = [&](const char* reason) {
            clipped.push_back({nameOf(label), label->text(), QSize(width, label->fontMetrics().height()),
                               label->contentsRect(), QString::fromLatin1(reason)});
        };
        if (width > label->contentsRect().width()) {
            report("the shortened text does not fit");
        }
        if (shown != label->text()) {
            // Shortened text must hold exactly one ellipsis (U+2026), neither first nor last. The
            // part before it must start the full text and the part after it must end it: "Hello
            // world" shown as "Hel…rld" passes, but "Hello w…" fails.
            const qsizetype ellipsis = shown.indexOf(QChar(0x2026));
            if (ellipsis < 0 || shown.count(QChar(0x2026)) != 1 || !label->text().startsWith(shown.left(ellipsis)) ||
                !label->text().endsWith(shown.mid(ellipsis + 1)) || ellipsis == 0 || ellipsis == shown.size() - 1) {
                report("not shortened in the middle");
            }
        }
    }
    return clipped;
}

QString keepPicture(QWidget* view, const QString& name)
{
    // VEXA_CLIPPING_SCREENSHOTS comes from the build; mkpath also creates missing parent folders.
    const QString folder = QStringLiteral(VEXA_CLIPPING_SCREENSHOTS);
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    view->grab().save(path);
    return path;
}

bool settleLayouts(QWidget* root)
{
    // Snapshot of the root's geometry followed by each descendant's, in findChildren order, so two
    // snapshots compare entry by entry.
    const auto geometries = [root] {
        QList<QRect> all{root->geometry()};
        for (const QWidget* widget : root->findChildren<QWidget*>()) {
            all.append(widget->geometry());
        }
        return all;
    };
    QList<QRect> before = geometries();
    // A layout pass posts the next one; a handful is plenty for the deepest nesting of the views.
    for (int pass = 0; pass < 20; ++pass) {
        QApplication::sendPostedEvents();
        QApplication::processEvents();
        const QList<QRect> after = geometries();
        if (after == before) {
            return true;
        }
        before = after;
    }
    return false;
}

QString describe(const std::vector<ClippedText>& clipped)
{
    QStringList lines;
    for (const ClippedText& text : clipped) {
        // The three strings fill %1 to %3 in one call, then the four sizes fill %4 to %7 in order,
        // e.g. "Save" in QDialog/QLabel: the line does not fit its label; needs 52 x 18, has 40 x
        // 18.
        lines << QStringLiteral("\"%1\" in %2: %3; needs %4 x %5, has %6 x %7")
                     .arg(text.text, text.widget, text.reason)
                     .arg(text.needed.width())
                     .arg(text.needed.height())
                     .arg(text.given.width())
                     .arg(text.given.height());
    }
    return lines.join(u'\n');
}

} // namespace vexa::test
