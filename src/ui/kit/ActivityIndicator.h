#pragma once

#include <QTimer>
#include <QWidget>

namespace vexa {

// A small indeterminate activity indicator: an arc that turns while the widget is visible.
class ActivityIndicator : public QWidget {
    Q_OBJECT

public:
    static constexpr int stepMilliseconds = 80;

    explicit ActivityIndicator(int side, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {side_, side_}; }
    bool spinning() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int side_;
    int angle_ = 0;
    QTimer timer_;
};

} // namespace vexa
