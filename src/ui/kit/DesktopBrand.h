#pragma once

#include <QIcon>
#include <QWidget>

class QLabel;

namespace vexa {

// The brand mark: the application's icon in a rounded square (34 points, 28 when compact) beside the
// application name.
class DesktopBrand : public QWidget {
    Q_OBJECT

public:
    DesktopBrand(const QString& title, bool compact, QWidget* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title);
    bool compact() const { return compact_; }
    void setCompact(bool compact);
    int iconSide() const { return compact_ ? 28 : 34; }

    // The application's own icon, drawn from its vector source at every requested size.
    static QIcon applicationIcon();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyLook();

    bool compact_;
    QWidget* iconSpace_;
    QLabel* titleLabel_;
};

} // namespace vexa
