#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

namespace vexa {

class DesktopButton;

// The open list of a `DesktopMenu`: a popup window below the menu's button holding one button per
// entry. Being a popup, it closes on any click outside it; `closed` tells the menu.
class DesktopMenuList : public QWidget {
    Q_OBJECT

public:
    DesktopMenuList(const std::vector<std::pair<QString, QString>>& choices, const QString& selected,
                    double width, std::function<void(const QString&)> choose, QWidget* parent);

    // The entry buttons, in display order.
    const std::vector<DesktopButton*>& rows() const { return rows_; }

    // Shows the list with its top-left corner at `globalTopLeft`.
    void popup(const QPoint& globalTopLeft);

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::vector<DesktopButton*> rows_;
};

} // namespace vexa
