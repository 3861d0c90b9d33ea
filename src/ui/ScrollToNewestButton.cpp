/*
 * Builds the button from an arrow symbol and a label laid out in a row. The children ignore the
 * mouse, so every press reaches the button itself. setLabel keeps the shown text, the button text,
 * the tooltip and the accessible name equal. The width follows the row, and the button paints
 * nothing but a focus ring.
 */
#include "ui/ScrollToNewestButton.h"

#include "ui/kit/DesktopAccessibility.h"
#include "ui/kit/DesktopSymbol.h"
#include "ui/kit/DesktopTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace vexa {

ScrollToNewestButton::ScrollToNewestButton(QWidget* parent)
    : QAbstractButton(parent), symbol_(new DesktopSymbol(QStringLiteral("arrow.down.to.line"), 12, this)),
      label_(new QLabel(this))
{
    DesktopAccessibility::install();
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // The children inherit this palette, so the label draws in the highlight colour.
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, DesktopTheme::highlight());
    setPalette(colours);
    // Inside a button the label takes the button's background role and so draws in ButtonText, the
    // application's plain white, unless told otherwise.
    label_->setForegroundRole(QPalette::WindowText);
    symbol_->setBold(true);
    label_->setFont(DesktopTheme::font(11, QFont::Medium));
    // Clicks on the arrow or the text would otherwise stop at the child and never trigger the
    // button.
    for (QWidget* child : {static_cast<QWidget*>(symbol_), static_cast<QWidget*>(label_)}) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(4);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 0, Qt::AlignVCenter);
}

void ScrollToNewestButton::setLabel(const QString& label)
{
    label_->setText(label);
    setText(label);
    setToolTip(label);
    DesktopAccessibility::setName(this, label);
    // The size hint comes from the layout, whose width depends on the label's text, so a new label
    // must re-lay out the header.
    updateGeometry();
}

QString ScrollToNewestButton::label() const
{
    return label_->text();
}

QSize ScrollToNewestButton::sizeHint() const
{
    // Width is the row's: 4 + symbol + 4 + label + 4, since the margins are 4 on each side and the
    // spacing is 4. Height is fixed at 18.
    return {layout()->sizeHint().width(), 18};
}

void ScrollToNewestButton::paintEvent(QPaintEvent*)
{
    if (hasFocus()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(DesktopTheme::selectedBorder(), 1.0));
        // The half-pixel inset puts the 1-pixel pen on pixel centres inside the widget, so the
        // ring is neither clipped nor blurred.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
}

} // namespace vexa
