/*
 * Presents a kit button to assistive technology as one element: a push button, a check box or
 * radio button when checkable, or a combo box when the button is a DesktopMenu. For a menu it
 * reports the expanded state, exposes the list as its single child and offers the menu title as
 * value and as read-only text through the text interface.
 */
#include "ui/kit/DesktopButtonAccessible.h"

#include "ui/kit/DesktopButton.h"
#include "ui/kit/DesktopMenu.h"
#include "ui/kit/DesktopMenuList.h"

namespace vexa {

DesktopButtonAccessible::DesktopButtonAccessible(QAbstractButton* button)
    : QAccessibleWidget(button, QAccessible::Button)
{
}

QAbstractButton* DesktopButtonAccessible::button() const
{
    return static_cast<QAbstractButton*>(widget());
}

bool DesktopButtonAccessible::exclusive() const
{
    const auto* kit = qobject_cast<const DesktopButton*>(widget());
    return kit && kit->exclusive();
}

DesktopMenu* DesktopButtonAccessible::menu() const
{
    // The button itself is tested for being a menu; null for every other button.
    return qobject_cast<DesktopMenu*>(widget());
}

QString DesktopButtonAccessible::menuTitle() const
{
    const DesktopMenu* shown = menu();
    return shown ? shown->title() : QString();
}

QWidget* DesktopButtonAccessible::openList() const
{
    const DesktopMenu* shown = menu();
    return shown ? shown->list() : nullptr;
}

int DesktopButtonAccessible::childCount() const
{
    // Only a list the menu returns becomes a child, at index 0; otherwise the element is a leaf.
    return openList() ? 1 : 0;
}

QAccessibleInterface* DesktopButtonAccessible::child(int index) const
{
    QWidget* list = openList();
    return list && index == 0 ? QAccessible::queryAccessibleInterface(list) : nullptr;
}

int DesktopButtonAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    QWidget* list = openList();
    // -1 for anything but the list, a null child included.
    return list && child && child->object() == list ? 0 : -1;
}

QAccessible::Role DesktopButtonAccessible::role() const
{
    // A menu counts as a combo box even when checkable, since this test comes first.
    if (menu()) {
        return QAccessible::ComboBox;
    }
    if (button()->isCheckable()) {
        return exclusive() ? QAccessible::RadioButton : QAccessible::CheckBox;
    }
    return QAccessible::Button;
}

QAccessible::State DesktopButtonAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    const QAbstractButton* shown = button();
    if (shown->isCheckable()) {
        state.checkable = true;
        state.checked = shown->isChecked();
    }
    state.pressed = shown->isDown();
    if (const DesktopMenu* list = menu()) {
        state.expandable = true;
        state.expanded = list->expanded();
        state.hasPopup = true;
        state.readOnly = true;
    }
    return state;
}

QString DesktopButtonAccessible::text(QAccessible::Text kind) const
{
    switch (kind) {
    case QAccessible::Name: {
        const QString name = widget()->accessibleName();
        // An explicit accessible name wins; otherwise the button's text, as set by setLabelText.
        return name.isEmpty() ? button()->text() : name;
    }
    case QAccessible::Value:
        return menuTitle();
    default:
        return QAccessibleWidget::text(kind);
    }
}

void* DesktopButtonAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Only menus expose the text interface; other buttons get the base answer.
    if (type == QAccessible::TextInterface && menu()) {
        return static_cast<QAccessibleTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

QStringList DesktopButtonAccessible::actionNames() const
{
    QStringList names;
    if (widget()->isEnabled()) {
        // A disabled button offers no press or toggle, and doAction then ignores every name.
        names << (button()->isCheckable() ? toggleAction() : pressAction());
    }
    return names + QAccessibleWidget::actionNames();
}

void DesktopButtonAccessible::doAction(const QString& actionName)
{
    if (!widget()->isEnabled()) {
        return;
    }
    if (actionName == pressAction() || actionName == toggleAction()) {
        button()->click();
    } else {
        QAccessibleWidget::doAction(actionName);
    }
}

QString DesktopButtonAccessible::text(int startOffset, int endOffset) const
{
    // Offsets are start and end: text(1, 3) returns the title's two characters from index 1.
    return menuTitle().mid(startOffset, endOffset - startOffset);
}

int DesktopButtonAccessible::characterCount() const
{
    return static_cast<int>(menuTitle().size());
}

// No selection is ever reported: both offsets are 0.
void DesktopButtonAccessible::selection(int, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
}

QString DesktopButtonAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    *startOffset = offset;
    *endOffset = offset;
    return {};
}

} // namespace vexa
