#include "ui/CaptionWorkspace.h"

#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace vexa {

CaptionWorkspace::CaptionWorkspace(QWidget* parent)
    : QWidget(parent), scroll_(new QScrollArea(this)), panes_(new QWidget), original_(new ScrollingCaptionPane(panes_))
{
    scroll_->setFrameShape(QFrame::NoFrame);
    // The panes' text views take the focus; the unnamed area around them is no stop of the Tab key.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(panes_);
    // Only the window's background and the panes' surfaces may cover what lies behind a translucent
    // window. setWidget turns background filling on for the widget it takes, which would paint the
    // opaque window colour over the gaps and under the panes, so it is turned off afterwards.
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    panes_->setAutoFillBackground(false);
    original_->hide();
}

ScrollingCaptionPane* CaptionWorkspace::originalPane() const
{
    return content_.original ? original_ : nullptr;
}

ScrollingCaptionPane* CaptionWorkspace::pane(const QString& target) const
{
    const auto found = targetPanes_.find(target);
    return found == targetPanes_.end() ? nullptr : found->second;
}

void CaptionWorkspace::setContent(const Content& content)
{
    content_ = content;
    if (content_.original) {
        original_->setInputs(*content_.original);
    }
    original_->setTextOutline(content_.outline);
    original_->setVisible(content_.original.has_value());

    std::map<QString, ScrollingCaptionPane*> kept;
    for (const auto& [target, inputs] : content_.targets) {
        ScrollingCaptionPane* pane = nullptr;
        if (auto found = targetPanes_.find(target); found != targetPanes_.end()) {
            pane = found->second;
            targetPanes_.erase(found);
        } else {
            pane = new ScrollingCaptionPane(panes_);
            pane->show();
        }
        pane->setInputs(inputs);
        pane->setTextOutline(content_.outline);
        kept.emplace(target, pane);
    }
    // Targets that are gone take their panes with them.
    for (auto& [target, pane] : targetPanes_) {
        delete pane;
    }
    targetPanes_ = std::move(kept);
    // The panes keep the lines; a copy of the timelines here would make the model copy them whole on
    // their next change.
    if (content_.original) {
        content_.original->entries.clear();
    }
    for (auto& [target, inputs] : content_.targets) {
        inputs.entries.clear();
    }
    arrange();
}

void CaptionWorkspace::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void CaptionWorkspace::arrange()
{
    scroll_->setGeometry(rect());
    layout_ = CaptionPaneLayout::compute(height(), content_.fontSize, content_.translationFontSize,
                                         static_cast<int>(content_.targets.size()), content_.original.has_value(),
                                         content_.compact);
    scroll_->setVerticalScrollBarPolicy(layout_.scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int scrollerWidth = layout_.scrolls ? scroll_->verticalScrollBar()->sizeHint().width() : 0;
    const double w = std::max(0, width() - scrollerWidth);
    panes_->resize(static_cast<int>(w), static_cast<int>(std::ceil(layout_.height)));
    const auto place = [](QWidget* pane, double x, double y, double paneWidth, double paneHeight) {
        const int left = static_cast<int>(std::lround(x));
        const int top = static_cast<int>(std::lround(y));
        pane->setGeometry(left, top, static_cast<int>(std::lround(x + paneWidth)) - left,
                          static_cast<int>(std::lround(y + paneHeight)) - top);
    };
    const double s = layout_.spacing;
    double y = 0;
    if (content_.original) {
        place(original_, 0, y, w, layout_.originalHeight);
        y += layout_.originalHeight + s;
    }
    // Each row holds two panes of equal share; a lone last pane leaves the other half empty.
    const double half = std::max((w - s) / 2, 0.0);
    for (std::size_t index = 0; index < content_.targets.size(); ++index) {
        const bool second = index % 2 == 1;
        if (index > 0 && !second) {
            y += layout_.rowHeight + s;
        }
        place(targetPanes_.at(content_.targets[index].first), second ? half + s : 0, y, half, layout_.rowHeight);
    }
}

} // namespace vexa
