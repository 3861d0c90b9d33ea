#pragma once

#include "ui/kit/DesktopButton.h"

#include <QString>

#include <functional>
#include <optional>

class QLabel;

namespace vexa {

class DesktopSymbol;

// One option of a choice list: a button that runs `action` when pressed. A present detail, even an
// empty one, gives the two-line radio layout; without one the option is a single centred line with a
// checkmark while selected. A selected choice reports itself as checked to assistive technology.
class DesktopChoice : public DesktopButton {
    Q_OBJECT

public:
    DesktopChoice(const QString& title, const std::optional<QString>& detail, bool selected,
                  std::function<void()> action, QWidget* parent = nullptr);

    QString title() const { return title_; }
    std::optional<QString> detail() const { return detail_; }
    bool selected() const { return buttonStyle().selected; }
    void setSelected(bool selected);
    void setTitle(const QString& title);
    // Changes the detail line of a two-line choice; a single-line choice stays single-line.
    void setDetail(const QString& detail);
    void setAction(std::function<void()> action) { action_ = std::move(action); }

    // Whether the two-line radio layout is in use.
    bool radioLayout() const { return detail_.has_value(); }
    // The indicator: "largecircle.fill.circle"/"circle" in the radio layout, else "checkmark"
    // (shown only while selected).
    DesktopSymbol* indicator() const { return indicator_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    // A choice is selected by its owner, never toggled by a click.
    void nextCheckState() override {}

private:
    void refreshSelection();

    QString title_;
    std::optional<QString> detail_;
    std::function<void()> action_;
    QLabel* titleLabel_ = nullptr;
    QLabel* detailLabel_ = nullptr;
    DesktopSymbol* indicator_ = nullptr;
};

} // namespace vexa
