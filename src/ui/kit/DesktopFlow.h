#pragma once

#include <QLayout>
#include <QPointF>
#include <QSizeF>

#include <vector>

namespace vexa {

// A layout that places its children in rows that wrap, each at its ideal size (children never shrink
// or stretch). `spacing` separates the items of a row and the rows. A child wraps only when it would
// end beyond the width; the first child of a row never wraps, so an over-wide child sits alone on its
// row and overflows to the right. Without a proposed width the flow is 1060 wide.
class DesktopFlow : public QLayout {
    Q_OBJECT

public:
    struct Arrangement {
        QSizeF size;
        // Top-left corner of every child, in order.
        std::vector<QPointF> points;
    };

    static constexpr double defaultWidth = 1060;

    explicit DesktopFlow(double spacing, QWidget* parent = nullptr);
    ~DesktopFlow() override;

    double flowSpacing() const { return spacing_; }
    void setFlowSpacing(double spacing);

    static Arrangement arrange(const std::vector<QSizeF>& sizes, double width, double spacing);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Ideal sizes of the children that take part (hidden widgets do not).
    std::vector<QSizeF> idealSizes(std::vector<QLayoutItem*>* items = nullptr) const;

    double spacing_;
    QList<QLayoutItem*> items_;
};

} // namespace vexa
