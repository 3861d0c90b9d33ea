/*
 * Builds the button from a horizontal content row holding its label children, with the style
 * supplying padding, height, font, label colour and background. An opacity effect, on only while
 * the opacity is below one, fades the whole button for disabled and pressed states and is
 * refreshed on press, release and enabled changes. A focus ring is painted only when focus came by
 * Tab or Backtab.
 */
#include "ui/kit/DesktopButton.h"

#include "ui/kit/DesktopAccessibility.h"
#include "ui/kit/DesktopTheme.h"

#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace vexa {

DesktopButton::DesktopButton(const DesktopButtonStyle& style, QWidget* parent)
    : QAbstractButton(parent), style_(style), content_(new QHBoxLayout(this)), effect_(new QGraphicsOpacityEffect(this))
{
    // Registers the accessibility factory that gives this button its DesktopButtonAccessible
    // interface.
    DesktopAccessibility::install();
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    content_->setSpacing(6);
    // The effect only costs an off-screen pass while the button is actually faded.
    effect_->setEnabled(false);
    setGraphicsEffect(effect_);
    connect(this, &QAbstractButton::pressed, this, &DesktopButton::refreshOpacity);
    connect(this, &QAbstractButton::released, this, &DesktopButton::refreshOpacity);
    applyStyle();
}

DesktopButton::DesktopButton(const QString& text, const DesktopButtonStyle& style, QWidget* parent)
    : DesktopButton(style, parent)
{
    textLabel_ = new QLabel(text, this);
    textLabel_->setAlignment(Qt::AlignCenter);
    // Stretch 1 lets the centred label take the whole row between the paddings.
    addContent(textLabel_, 1);
    setText(text);
}

void DesktopButton::setButtonStyle(const DesktopButtonStyle& style)
{
    // An unchanged style returns early, sparing a relayout and repaint.
    if (style == style_) {
        return;
    }
    style_ = style;
    applyStyle();
}

void DesktopButton::setLabelText(const QString& text)
{
    // The button's own text is the accessible name's fallback when no name is set.
    setText(text);
    if (textLabel_) {
        textLabel_->setText(text);
    }
}

void DesktopButton::addContent(QWidget* widget, int stretch, Qt::Alignment alignment)
{
    // Clicks on the child reach the button, so the whole rectangle responds.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    content_->addWidget(widget, stretch, alignment);
}

double DesktopButton::wholeOpacity() const
{
    return DesktopButtonStyle::wholeOpacity(isEnabled(), isDown());
}

QSize DesktopButton::sizeHint() const
{
    QSize hint = content_->sizeHint();
    // The height never falls below the style's minimum, whatever the content asks.
    return {hint.width(), std::max(hint.height(), style_.minimumHeight())};
}

QSize DesktopButton::minimumSizeHint() const
{
    QSize hint = content_->minimumSize();
    return {hint.width(), std::max(hint.height(), style_.minimumHeight())};
}

void DesktopButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style_.paintBackground(painter, QRectF(rect()));
    if (keyboardFocus_ && hasFocus()) {
        // Keyboard users need to see where they are; pointer users get no ring.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(DesktopTheme::withOpacity(DesktopTheme::selectedBorder(), 0.8), 2.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), DesktopTheme::cornerRadius - 1,
                                DesktopTheme::cornerRadius - 1);
    }
}

void DesktopButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        refreshOpacity();
    }
    QAbstractButton::changeEvent(event);
}

void DesktopButton::focusInEvent(QFocusEvent* event)
{
    // Held until focus leaves; a later focus by click clears it again.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void DesktopButton::focusOutEvent(QFocusEvent* event)
{
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

void DesktopButton::applyStyle()
{
    const int padding = style_.horizontalPadding();
    content_->setContentsMargins(padding, 0, padding, 0);
    setMinimumHeight(style_.minimumHeight());
    setFont(style_.labelFont());
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, style_.labelColor());
    // Both roles are set so child labels and the button's text take the style colour.
    colours.setColor(QPalette::ButtonText, style_.labelColor());
    setPalette(colours);
    // The subclass hook runs before updateGeometry, so a restyled label row counts in the new size
    // hint.
    styleChanged();
    updateGeometry();
    update();
}

void DesktopButton::refreshOpacity()
{
    const double opacity = wholeOpacity();
    effect_->setOpacity(opacity);
    effect_->setEnabled(opacity < 1.0);
}

} // namespace vexa
