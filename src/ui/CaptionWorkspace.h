#pragma once

#include "ui/CaptionPaneLayout.h"
#include "ui/ScrollingCaptionPane.h"

#include <QWidget>

#include <map>
#include <optional>
#include <utility>
#include <vector>

class QScrollArea;

namespace vexa {

// The caption panes of the workspace: the original pane on top, then the translation panes two per
// row in the user's order, a lone last pane beside an empty half. Panes keep their identity (the
// original pane, and one per target code), and with it their scroll state, while the others come and
// go. When the panes do not fit even at their minimum heights, the workspace scrolls.
class CaptionWorkspace : public QWidget {
    Q_OBJECT

public:
    struct Content {
        // The original pane, when shown.
        std::optional<ScrollingCaptionPane::Inputs> original;
        // (target code, inputs), in the user's order.
        std::vector<std::pair<QString, ScrollingCaptionPane::Inputs>> targets;
        double fontSize = 22;
        double translationFontSize = 22;
        bool compact = false;
        // A dark outline around every pane's text.
        bool outline = false;
    };

    explicit CaptionWorkspace(QWidget* parent = nullptr);

    void setContent(const Content& content);

    const CaptionPaneLayout& paneLayout() const { return layout_; }
    ScrollingCaptionPane* originalPane() const;
    ScrollingCaptionPane* pane(const QString& target) const;
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    Content content_;
    CaptionPaneLayout layout_;
    QScrollArea* scroll_;
    QWidget* panes_;
    ScrollingCaptionPane* original_;
    std::map<QString, ScrollingCaptionPane*> targetPanes_;
};

} // namespace vexa
