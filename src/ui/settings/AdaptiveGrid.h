#pragma once

#include <QWidget>

#include <vector>

class QGridLayout;

namespace vexa {

// Lays its items out in as many equal columns as fit, each at least `minimumColumnWidth` wide (no
// maximum), `spacing` between columns and rows, the grid centred.
class AdaptiveGrid : public QWidget {
    Q_OBJECT

public:
    AdaptiveGrid(double minimumColumnWidth, int spacing, QWidget* parent = nullptr);

    void addItem(QWidget* item);
    int columns() const { return columns_; }
    static int columnsFor(int width, double minimumColumnWidth, int spacing);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int columns);

    double minimumColumnWidth_;
    int spacing_;
    int columns_ = 0;
    QGridLayout* grid_;
    std::vector<QWidget*> items_;
};

} // namespace vexa
