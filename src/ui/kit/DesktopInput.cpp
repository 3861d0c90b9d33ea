/*
 * Wraps a line edit in a painted rounded box. The constructor moves the field into a padded row
 * and strips its frame and background. An event filter on the field tracks its focus, and
 * paintEvent draws the fill plus an outline whose colour depends on that focus.
 */
#include "ui/kit/DesktopInput.h"

#include "ui/kit/DesktopTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

namespace vexa {

DesktopInput::DesktopInput(QLineEdit* field, QWidget* parent) : QWidget(parent), field_(field)
{
    setFixedHeight(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(11, 0, 11, 0);
    // Adding the field to this widget's layout makes it a child of this widget.
    row->addWidget(field_, 1, Qt::AlignVCenter);
    field_->setFrame(false);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette colours = field_->palette();
    // A transparent base lets the box drawn by paintEvent show through the field.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, DesktopTheme::text());
    colours.setColor(QPalette::PlaceholderText, DesktopTheme::muted());
    colours.setColor(QPalette::Highlight, DesktopTheme::selected());
    colours.setColor(QPalette::HighlightedText, DesktopTheme::highlight());
    field_->setPalette(colours);
    // Focus changes arrive at the field, not at this widget, so they are watched through this
    // filter.
    field_->installEventFilter(this);
    // Focus given to the decoration passes on to the field.
    setFocusProxy(field_);
    // The field may already have focus when it is wrapped, so the outline starts in step with it.
    setFocused(field_->hasFocus());
}

void DesktopInput::setFocused(bool focused)
{
    focused_ = focused;
    update();
}

QColor DesktopInput::outlineColor() const
{
    return focused_ ? DesktopTheme::selectedBorder() : DesktopTheme::border();
}

bool DesktopInput::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        setFocused(event->type() == QEvent::FocusIn);
    }
    // The event is never consumed, so the field still handles its own focus.
    return QWidget::eventFilter(watched, event);
}

void DesktopInput::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(DesktopTheme::input());
    painter.drawRoundedRect(QRectF(rect()), DesktopTheme::cornerRadius, DesktopTheme::cornerRadius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(outlineColor(), 1.0));
    // The half-point inset and smaller radius keep the 1-point stroke inside the fill's edges.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), DesktopTheme::cornerRadius - 0.5,
                            DesktopTheme::cornerRadius - 0.5);
}

void DesktopInput::mousePressEvent(QMouseEvent* event)
{
    // A click on the padding still means the field.
    field_->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

} // namespace vexa
