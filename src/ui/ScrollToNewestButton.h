#pragma once

#include <QAbstractButton>

class QLabel;

namespace vexa {

class DesktopSymbol;

// The borderless "back to the newest line" button in a caption pane's header: a down-to-line arrow
// and a short label in the highlight colour, 18 points high, clickable over its whole area.
class ScrollToNewestButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit ScrollToNewestButton(QWidget* parent = nullptr);

    // Text, tooltip and accessible name.
    void setLabel(const QString& label);
    QString label() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DesktopSymbol* symbol_;
    QLabel* label_;
};

} // namespace vexa
