#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

namespace vexa {

// One of the kit's named symbols ("checkmark", "chevron.down", "xmark", "circle",
// "largecircle.fill.circle", "arrow.down.to.line", "mic.fill", "speaker.wave.2.fill"), drawn as a
// vector path so that it stays crisp at every size and screen scale. Like a glyph, a symbol is
// sized by a point size; it is drawn in the widget's text colour unless a colour is given.
class DesktopSymbol : public QWidget {
    Q_OBJECT

public:
    DesktopSymbol(const QString& name, double pointSize, QWidget* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& name);
    void setColor(const std::optional<QColor>& color);
    // Symbols are heavier for semibold labels, as glyphs are.
    void setBold(bool bold);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Whether `name` is one of the symbols above.
    static bool known(const QString& name);
    // Draws the symbol centred in the largest square that fits `rect`. Unknown names draw nothing.
    static void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color,
                      bool bold = false);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    double pointSize_;
    std::optional<QColor> color_;
    bool bold_ = false;
};

} // namespace vexa
