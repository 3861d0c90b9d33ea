#pragma once

#include <QWidget>

class QLineEdit;

namespace vexa {

// The decoration of a single-line text or password field: the field loses its own frame and sits,
// 11 points in from either side, in a 40-point high rounded box filled with `DesktopTheme::input`,
// outlined in `selectedBorder` while focused and in `border` otherwise. The focus follows the field's
// own keyboard focus.
class DesktopInput : public QWidget {
    Q_OBJECT

public:
    explicit DesktopInput(QLineEdit* field, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    bool focused() const { return focused_; }
    void setFocused(bool focused);
    QColor outlineColor() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLineEdit* field_;
    bool focused_ = false;
};

} // namespace vexa
