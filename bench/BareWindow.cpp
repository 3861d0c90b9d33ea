// The start-up benchmark's baselines: the least a Qt Widgets program does to put a window of a given
// size on the screen, and the least it does to show the login screen's texts in it.
//
//   vexa-bench-bare-window WIDTHxHEIGHT
//       an empty window;
//   vexa-bench-bare-window WIDTHxHEIGHT TITLE LANGUAGE SLOGAN USERNAME PASSWORD BUTTON
//       the same window with plain Qt widgets showing what the login screen shows, in the same pixel
//       sizes and weights: the title (20 px, demibold), the interface language, the slogan and
//       two labelled line edits (14 px) and the sign-in button (13 px, demibold).
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QFont sized(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

void addTexts(QWidget& window, const QStringList& texts)
{
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    const auto label = [&](const QString& text, const QFont& font) {
        auto* widget = new QLabel(text, &window);
        widget->setFont(font);
        widget->setWordWrap(true);
        column->addWidget(widget);
    };
    label(texts.value(0), sized(20, QFont::DemiBold));
    label(texts.value(1), sized(14));
    label(texts.value(2), sized(14));
    for (const QString& field : {texts.value(3), texts.value(4)}) {
        label(field, sized(14));
        column->addWidget(new QLineEdit(&window));
    }
    auto* button = new QPushButton(texts.value(5), &window);
    button->setFont(sized(13, QFont::DemiBold));
    column->addWidget(button);
    column->addStretch(1);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const QStringList size = arguments.value(1).split(u'x');
    QWidget window;
    window.resize(size.value(0).toInt(), size.value(1).toInt());
    if (arguments.size() > 2) {
        addTexts(window, arguments.mid(2));
    }
    window.show();
    return QApplication::exec();
}
