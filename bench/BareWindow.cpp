// The start-up benchmark's baselines: the least a Qt Widgets program does to put a window of a given
// size on the screen, and the least it does to show the login screen's texts in it.
//
//   vexa-bench-bare-window WIDTHxHEIGHT
//       an empty window;
//   vexa-bench-bare-window WIDTHxHEIGHT TITLE LANGUAGE SLOGAN USERNAME PASSWORD BUTTON
//       the same window with plain Qt widgets showing what the login screen shows, in the same pixel
//       sizes and weights: the title (20 px, demibold), the interface language, the slogan and
//       two labelled line edits (14 px) and the sign-in button (13 px, demibold);
//   vexa-bench-bare-window WIDTHxHEIGHT --captions HEADER… -- TITLE PLACEHOLDER [TITLE PLACEHOLDER]…
//       the same window with what the caption window shows before any caption: a row of the header's
//       and toolbar's texts (13 px), then one titled read-only text edit a pane (22 px), the first across
//       the width and the others two to a row, each showing its placeholder.
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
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

void addCaptionPanes(QWidget& window, const QStringList& header, const QStringList& panes)
{
    auto* column = new QVBoxLayout(&window);
    auto* row = new QHBoxLayout;
    for (const QString& text : header) {
        auto* label = new QLabel(text, &window);
        label->setFont(sized(13));
        row->addWidget(label);
    }
    row->addStretch(1);
    column->addLayout(row);
    auto* grid = new QGridLayout;
    for (qsizetype pane = 0; pane + 1 < panes.size(); pane += 2) {
        auto* box = new QVBoxLayout;
        auto* title = new QLabel(panes.at(pane), &window);
        title->setFont(sized(12, QFont::DemiBold));
        box->addWidget(title);
        auto* text = new QTextEdit(&window);
        text->setReadOnly(true);
        text->setFont(sized(22));
        text->setPlainText(panes.at(pane + 1));
        box->addWidget(text, 1);
        const int index = int(pane / 2);
        if (index == 0) {
            grid->addLayout(box, 0, 0, 1, 2);
        } else {
            grid->addLayout(box, 1 + (index - 1) / 2, (index - 1) % 2);
        }
    }
    column->addLayout(grid, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const QStringList size = arguments.value(1).split(u'x');
    QWidget window;
    window.resize(size.value(0).toInt(), size.value(1).toInt());
    if (arguments.value(2) == QLatin1String("--captions")) {
        const qsizetype split = arguments.indexOf(QStringLiteral("--"), 3);
        addCaptionPanes(window, arguments.mid(3, split < 0 ? -1 : split - 3),
                        split < 0 ? QStringList() : arguments.mid(split + 1));
    } else if (arguments.size() > 2) {
        addTexts(window, arguments.mid(2));
    }
    window.show();
    return QApplication::exec();
}
