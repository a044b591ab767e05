// The least a Qt Widgets program does to show a window: the floor for the
// start-up figure.

#include "QuitOnFirstExpose.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TQuitOnFirstExpose quit;
    app.installEventFilter(&quit);
    QWidget window;
    window.show();
    return app.exec();
}
