#pragma once

#include "ui/kit/DesktopButton.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace vexa {

class DesktopMenuList;
class ElidedLabel;

// A drop-down menu: a closed button showing `title` (shortened in the middle when too long) and a
// chevron, which opens a list of the choices below itself. Choosing an entry calls `select` with its
// value and closes the list; a click outside the list closes it too. The menu never changes its own
// title or selection: the caller passes new values after its model changed.
class DesktopMenu : public DesktopButton {
    Q_OBJECT
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)

public:
    // (value, label); values are unique within one menu.
    using Choices = std::vector<std::pair<QString, QString>>;

    DesktopMenu(const QString& title, Choices choices, const QString& selected, double width, double opacity,
                bool compact, std::function<void(const QString&)> select, QWidget* parent = nullptr);
    ~DesktopMenu() override;

    QString title() const { return title_; }
    void setTitle(const QString& title);
    const Choices& choices() const { return choices_; }
    void setChoices(const Choices& choices);
    QString selected() const { return selected_; }
    void setSelected(const QString& selected);
    double menuWidth() const { return width_; }
    void setMenuWidth(double width);
    void setOpacity(double opacity);
    void setCompact(bool compact);
    void setSelect(std::function<void(const QString&)> select) { select_ = std::move(select); }

    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);

    // The open list, while `expanded`.
    DesktopMenuList* list() const;
    // The closed menu's title label.
    ElidedLabel* titleLabel() const { return titleLabel_; }

Q_SIGNALS:
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void choose(const QString& value);
    void listClosed();

    QString title_;
    Choices choices_;
    QString selected_;
    double width_;
    std::function<void(const QString&)> select_;
    bool expanded_ = false;
    QWidget* row_;
    ElidedLabel* titleLabel_;
    QPointer<DesktopMenuList> list_;
};

} // namespace vexa
