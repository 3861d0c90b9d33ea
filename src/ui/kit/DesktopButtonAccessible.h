#pragma once

#include <QAbstractButton>
#include <QAccessibleWidget>

namespace vexa {

class DesktopMenu;

// What assistive technology sees of one of the application's buttons, which all draw their label from
// child widgets: one element without children (the label row is drawing, not content), named by its
// accessible name or else its text. A menu is a combo box whose text is the current choice and whose
// one child, while it is open, is its list (a popup window, which the application's own list of
// windows leaves out); a checkable button is a radio button when it is one of exclusive
// options, else a check box; any other button is a push button.
class DesktopButtonAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit DesktopButtonAccessible(QAbstractButton* button);

    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text kind) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

    // The text of a menu: its current choice, read only.
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    void selection(int, int* startOffset, int* endOffset) const override;
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    QAbstractButton* button() const;
    bool exclusive() const;
    DesktopMenu* menu() const;
    QString menuTitle() const;
    QWidget* openList() const;
};

} // namespace vexa
