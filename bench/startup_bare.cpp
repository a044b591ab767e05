// The least a Qt Widgets program does to show a window, without any text:
// printed beside the start-up figure, whose floor (startup_text.cpp) is this
// window with one line of text.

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
