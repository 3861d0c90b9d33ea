#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QSlider;

namespace vexa {

// One font-size row of the settings panel: a label 180 wide, a slider over 16…40 in steps of 1 and
// the current size as a whole number. Moving the slider reports the new size; showing a size never
// reports one, so a stored 22.9 is displayed as 22 without being rewritten.
class FontSizeControl : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumSize = 16;
    static constexpr int maximumSize = 40;

    FontSizeControl(std::function<void(double)> changed, QWidget* parent = nullptr);

    void setLabel(const QString& text);
    void show(double size);

    QLabel* label() const { return label_; }
    QSlider* slider() const { return slider_; }
    QLabel* valueLabel() const { return value_; }

private:
    std::function<void(double)> changed_;
    QLabel* label_;
    QSlider* slider_;
    QLabel* value_;
};

} // namespace vexa
