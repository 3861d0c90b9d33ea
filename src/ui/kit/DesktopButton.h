#pragma once

#include "ui/kit/DesktopButtonStyle.h"

#include <QAbstractButton>

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;

namespace vexa {

// A button in `DesktopButtonStyle`. Its label is a row of child widgets (text, symbols, spaces) that
// callers or subclasses fill through `contentLayout()`; the children never take the mouse, so the
// whole rectangle, transparent parts included, accepts clicks. The enabled state is the widget's own
// (false inside a disabled container), the pressed state is the button's.
class DesktopButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit DesktopButton(const DesktopButtonStyle& style = {}, QWidget* parent = nullptr);
    // A button whose label is one centred line of text.
    DesktopButton(const QString& text, const DesktopButtonStyle& style, QWidget* parent = nullptr);

    DesktopButtonStyle buttonStyle() const { return style_; }
    void setButtonStyle(const DesktopButtonStyle& style);

    // Sets the accessible text and, for a text button, the visible label.
    void setLabelText(const QString& text);
    // The label of a text button; null for a button with its own label row.
    QLabel* textLabel() const { return textLabel_; }

    // A checkable button that is one of mutually exclusive options, of which its owner keeps one
    // selected. Only assistive technology sees the difference: such a button is a radio button, any
    // other checkable button a check box.
    bool exclusive() const { return exclusive_; }
    void setExclusive(bool exclusive) { exclusive_ = exclusive; }

    // The row that holds the label. Widgets added through `addContent` ignore the mouse.
    QHBoxLayout* contentLayout() const { return content_; }
    void addContent(QWidget* widget, int stretch = 0, Qt::Alignment alignment = {});

    // The opacity the whole button is drawn with right now.
    double wholeOpacity() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Called after the style changed, so that subclasses can restyle their label row.
    virtual void styleChanged() {}

private:
    void applyStyle();
    void refreshOpacity();

    DesktopButtonStyle style_;
    QHBoxLayout* content_;
    QLabel* textLabel_ = nullptr;
    QGraphicsOpacityEffect* effect_;
    bool keyboardFocus_ = false;
    bool exclusive_ = false;
};

} // namespace vexa
