/*
 * A drop-down control built on DesktopButton: a fixed-width row holding an elided title and a
 * chevron, where clicks toggle setExpanded. Opening creates a fresh DesktopMenuList from the
 * current choices and selection and pops it up below the button. Closing, whether by a choice, by
 * the list being hidden or by setExpanded(false), disconnects, hides and later deletes that list.
 * Because list_ is a QPointer, it becomes null if the list is destroyed elsewhere.
 */
#include "ui/kit/DesktopMenu.h"

#include "ui/kit/DesktopAccessibility.h"
#include "ui/kit/DesktopMenuList.h"
#include "ui/kit/DesktopSymbol.h"
#include "ui/kit/DesktopTheme.h"
#include "ui/kit/ElidedLabel.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace vexa {

DesktopMenu::DesktopMenu(const QString& title, Choices choices, const QString& selected, double width, double opacity,
                         bool compact, std::function<void(const QString&)> select, QWidget* parent)
    : DesktopButton(DesktopButtonStyle{false, false, opacity, compact}, parent), title_(title),
      choices_(std::move(choices)), selected_(selected), width_(width), select_(std::move(select)),
      row_(new QWidget(this)), titleLabel_(new ElidedLabel(title, row_))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setText(title);
    auto* rowLayout = new QHBoxLayout(row_);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(titleLabel_, 1);
    rowLayout->addSpacing(8);
    auto* chevron = new DesktopSymbol(QStringLiteral("chevron.down"), 10, row_);
    rowLayout->addWidget(chevron, 0, Qt::AlignVCenter);
    // The width is rounded to whole pixels, so 180.4 gives a 180-wide row.
    row_->setFixedWidth(static_cast<int>(std::lround(width_)));
    addContent(row_, 0, Qt::AlignVCenter);
    // Toggling goes through setExpanded, which ignores a request that matches the current state.
    connect(this, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
}

DesktopMenu::~DesktopMenu()
{
    if (list_) {
        // The list is about to go with us; its closing must not call back into a half-destroyed menu.
        disconnect(list_, nullptr, this, nullptr);
    }
}

DesktopMenuList* DesktopMenu::list() const
{
    return list_;
}

void DesktopMenu::setTitle(const QString& title)
{
    const bool changed = title != title_;
    title_ = title;
    titleLabel_->setText(title);
    setText(title);
    // The value-change event is sent only when the text actually changed and an assistive client
    // is active.
    if (changed && QAccessible::isActive()) {
        // A screen reader presents the title as the menu's current value.
        QAccessibleValueChangeEvent event(this, title);
        QAccessible::updateAccessibility(&event);
    }
}

void DesktopMenu::setChoices(const Choices& choices)
{
    // New choices take effect the next time the list opens; a list that is already open keeps the
    // entries it was built with.
    choices_ = choices;
}

void DesktopMenu::setSelected(const QString& selected)
{
    // As with choices, an open list keeps the selection mark it was built with.
    selected_ = selected;
}

void DesktopMenu::setMenuWidth(double width)
{
    width_ = width;
    row_->setFixedWidth(static_cast<int>(std::lround(width_)));
    // updateGeometry lets the parent layout pick up the new fixed width.
    updateGeometry();
}

void DesktopMenu::setOpacity(double opacity)
{
    DesktopButtonStyle style = buttonStyle();
    style.opacity = opacity;
    setButtonStyle(style);
}

void DesktopMenu::setCompact(bool compact)
{
    DesktopButtonStyle style = buttonStyle();
    style.compact = compact;
    setButtonStyle(style);
}

void DesktopMenu::setExpanded(bool expanded)
{
    if (expanded == expanded_) {
        return;
    }
    expanded_ = expanded;
    if (expanded_) {
        // The list is built from the choices and selection at this moment, sized from width_, and
        // parented to the menu.
        list_ = new DesktopMenuList(choices_, selected_, width_, [this](const QString& value) { choose(value); }, this);
        connect(list_, &DesktopMenuList::closed, this, &DesktopMenu::listClosed);
        // When the menu has no accessible name, its title names the list.
        DesktopAccessibility::setName(list_, accessibleName().isEmpty() ? title_ : accessibleName());
        // The list's top-left corner is placed at the button's bottom-left corner, in screen
        // coordinates.
        list_->popup(mapToGlobal(QPoint(0, height())));
    } else if (list_) {
        DesktopMenuList* list = list_;
        // Clearing list_ and disconnecting before hide is required: hiding emits closed, which
        // would otherwise call listClosed and re-enter this method.
        list_ = nullptr;
        disconnect(list, nullptr, this, nullptr);
        list->hide();
        // Deferred deletion, because this can run inside the click handler of one of the list's
        // own rows.
        list->deleteLater();
    }
    // Emitted on every real change, opening or closing, whatever caused it.
    Q_EMIT expandedChanged(expanded_);
}

void DesktopMenu::paintEvent(QPaintEvent* event)
{
    DesktopButton::paintEvent(event);
    // The menu's own outline lies over the button and never takes clicks.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(DesktopTheme::border(), 1.0));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), DesktopTheme::cornerRadius - 0.5,
                            DesktopTheme::cornerRadius - 0.5);
}

void DesktopMenu::choose(const QString& value)
{
    if (select_) {
        select_(value);
    }
    // select_ runs before the list closes, so its handler still sees the menu expanded.
    setExpanded(false);
}

// Connected only while the list is open; setExpanded cuts the connection before it hides the list
// itself.
void DesktopMenu::listClosed()
{
    // The platform dismissed the list (a click outside it, Escape): keep `expanded` in step.
    setExpanded(false);
}

} // namespace vexa
