#include "ui/ScrollingCaptionPane.h"

#include "ui/CaptionOutlineEffect.h"
#include "ui/CaptionTimelineTextView.h"
#include "ui/ScrollToNewestButton.h"
#include "ui/kit/DesktopAccessibility.h"
#include "ui/kit/DesktopTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace vexa {

ScrollingCaptionPane::ScrollingCaptionPane(QWidget* parent)
    : QWidget(parent), title_(new QLabel(this)), trailing_(new QLabel(this)), latest_(new ScrollToNewestButton(this)),
      text_(new CaptionTimelineTextView(this))
{
    auto* column = new QVBoxLayout(this);
    auto* header = new QWidget(this);
    header->setFixedHeight(18);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addSpacing(3);
    row->addStretch(1);
    row->addWidget(trailing_, 0, Qt::AlignVCenter);
    row->addWidget(latest_, 0, Qt::AlignVCenter);
    column->addWidget(header);
    column->addWidget(text_, 1);

    trailing_->setFont(DesktopTheme::font(11));
    QPalette highlight = trailing_->palette();
    highlight.setColor(QPalette::WindowText, DesktopTheme::highlight());
    trailing_->setPalette(highlight);
    // The button keeps its place while hidden, so the header does not jump.
    QSizePolicy keepPlace = latest_->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    latest_->setSizePolicy(keepPlace);
    latest_->setVisible(false);

    text_->setOnFollowingChange([this](bool value) { setFollowsTail(value); });
    connect(latest_, &QAbstractButton::clicked, this, [this] {
        jumpRequest_ = QUuid::createUuid();
        // A copy: the view changes its own list while it updates.
        const QList<CaptionTimeline::Entry> shown = text_->entries();
        refresh(shown);
    });
    refresh({});
}

ScrollingCaptionPane::Inputs ScrollingCaptionPane::inputs() const
{
    Inputs current = inputs_;
    current.entries = text_->entries();
    return current;
}

void ScrollingCaptionPane::setInputs(const Inputs& inputs)
{
    // While captions flow only the lines change, many times a second in every pane: the text view
    // updates what changed in them. Setting the header, margins and colours again would lay out
    // and repaint the whole pane, and with it every visible line, on each message.
    const bool onlyCaptions = inputs.title == inputs_.title && inputs.trailingLabel == inputs_.trailingLabel &&
                              inputs.compact == inputs_.compact && inputs.latestLabel == inputs_.latestLabel &&
                              inputs.accentTitle == inputs_.accentTitle && inputs.rightToLeft == inputs_.rightToLeft &&
                              inputs.surfaceOpacity == inputs_.surfaceOpacity;
    inputs_ = inputs;
    inputs_.entries.clear();
    if (onlyCaptions) {
        text_->updateTimeline(inputs.entries, inputs_.epoch, inputs_.fontSize, inputs_.rightToLeft, jumpRequest_,
                              inputs_.placeholder, inputs_.entriesVersion);
        return;
    }
    refresh(inputs.entries);
}

void ScrollingCaptionPane::refresh(const QList<CaptionTimeline::Entry>& entries)
{
    setLayoutDirection(inputs_.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    auto* column = static_cast<QVBoxLayout*>(layout());
    const int padding = inputs_.compact ? 6 : 10;
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(inputs_.compact ? 3 : 5);

    title_->setText(inputs_.title);
    title_->setFont(inputs_.accentTitle ? DesktopTheme::font(12, QFont::DemiBold) : DesktopTheme::font(11));
    QPalette titleColours = title_->palette();
    titleColours.setColor(QPalette::WindowText, inputs_.accentTitle ? DesktopTheme::highlight() : DesktopTheme::muted());
    title_->setPalette(titleColours);
    trailing_->setText(inputs_.trailingLabel.value_or(QString()));
    trailing_->setVisible(inputs_.trailingLabel.has_value());
    latest_->setLabel(inputs_.latestLabel);

    // At full opacity the text's area is the surface colour throughout. Painted opaque, a line that
    // changes repaints the text alone; see-through, it repaints the pane, the workspace and the window
    // beneath it as well, a hundred times a second with four full panes.
    const bool opaque = inputs_.surfaceOpacity >= 1;
    QPalette textColours = text_->palette();
    textColours.setColor(QPalette::Base, opaque ? DesktopTheme::surface() : QColor(Qt::transparent));
    text_->setPalette(textColours);
    text_->viewport()->setAutoFillBackground(opaque);

    DesktopAccessibility::setName(text_, inputs_.title);
    text_->updateTimeline(entries, inputs_.epoch, inputs_.fontSize, inputs_.rightToLeft, jumpRequest_,
                          inputs_.placeholder, inputs_.entriesVersion);
    update();
}

void ScrollingCaptionPane::setFollowsTail(bool value)
{
    followsTail_ = value;
    latest_->setVisible(!value);
}

void ScrollingCaptionPane::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(DesktopTheme::withOpacity(DesktopTheme::surface(), inputs_.surfaceOpacity));
    painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}

void ScrollingCaptionPane::setTextOutline(bool outline)
{
    if (outline == textOutline()) {
        return;
    }
    if (!outline) {
        text_->viewport()->setGraphicsEffect(nullptr);
        return;
    }
    text_->viewport()->setGraphicsEffect(new CaptionOutlineEffect);
}

bool ScrollingCaptionPane::textOutline() const
{
    return text_->viewport()->graphicsEffect() != nullptr;
}

} // namespace vexa
