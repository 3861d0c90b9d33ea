/*
 * Builds the popup list once from the choices: one checkable, exclusive DesktopButton per entry,
 * showing its label and, for the selected value, a trailing checkmark. Each row's click calls
 * choose with that row's value. popup sizes, places and shows the window and focuses the first
 * row, and every hide emits closed, whether the platform or the menu caused it.
 */
#include "ui/kit/DesktopMenuList.h"

#include "ui/kit/DesktopAccessibility.h"
#include "ui/kit/DesktopButton.h"
#include "ui/kit/DesktopSymbol.h"
#include "ui/kit/DesktopTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace vexa {

DesktopMenuList::DesktopMenuList(const std::vector<std::pair<QString, QString>>& choices, const QString& selected,
                                 double width, std::function<void(const QString&)> choose, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    // Closing never deletes the window; its owner deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    DesktopAccessibility::setRole(this, QAccessible::PopupMenu);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, DesktopTheme::text());
    colours.setColor(QPalette::Window, DesktopTheme::surface());
    setPalette(colours);
    // The list is 26 points wider than the menu width, so 180 gives a minimum of 206.
    setMinimumWidth(static_cast<int>(std::lround(width + 26)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);
    for (const auto& [value, label] : choices) {
        // Rows are matched by value, not label: with unique values at most one row is selected,
        // and a selected value missing from the choices selects none.
        const bool isSelected = value == selected;
        auto* row = new DesktopButton(DesktopButtonStyle{false, isSelected, 1.0, false}, this);
        row->setText(label);
        row->setCheckable(true);
        row->setExclusive(true);
        row->setChecked(isSelected);
        auto* text = new QLabel(label, row);
        row->addContent(text, 0, Qt::AlignVCenter);
        // The stretch pushes the checkmark to the right edge of the row.
        row->contentLayout()->addStretch(1);
        if (isSelected) {
            auto* mark = new DesktopSymbol(QStringLiteral("checkmark"), 11, row);
            row->addContent(mark, 0, Qt::AlignVCenter);
        }
        // Each lambda copies its own value, so every row reports its own entry.
        connect(row, &QAbstractButton::clicked, this, [choose, value = value] { choose(value); });
        column->addWidget(row);
        rows_.push_back(row);
    }
}

void DesktopMenuList::popup(const QPoint& globalTopLeft)
{
    // adjustSize runs before the move, so the window has its final size when it appears.
    adjustSize();
    move(globalTopLeft);
    show();
    if (!rows_.empty()) {
        // Focus goes to the first row, not the selected one.
        rows_.front()->setFocus(Qt::PopupFocusReason);
    }
}

void DesktopMenuList::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), DesktopTheme::surface());
    painter.setPen(QPen(DesktopTheme::border(), 1.0));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void DesktopMenuList::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Emitted for every hide, including one the menu asked for; the menu disconnects before
    // hiding, so it does not react twice.
    Q_EMIT closed();
}

} // namespace vexa
