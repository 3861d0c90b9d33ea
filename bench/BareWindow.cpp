// The start-up benchmark's baseline: the least a Qt Widgets program does to put a window of a given
// size on the screen. Usage: vexa-bench-bare-window WIDTHxHEIGHT
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList size = QApplication::arguments().value(1).split(u'x');
    QWidget window;
    window.resize(size.value(0).toInt(), size.value(1).toInt());
    window.show();
    return QApplication::exec();
}
