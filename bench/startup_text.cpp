// A window with one line of text: the floor of the start-up figure, since
// any window that shows text pays for Qt's first text (its font database
// filled from fontconfig), which is most of the start-up of the bare window
// (startup_bare.cpp, printed beside the figure).

#include "QuitOnFirstExpose.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TQuitOnFirstExpose quit;
    app.installEventFilter(&quit);
    QLabel window(QStringLiteral("Sites"));
    window.show();
    return app.exec();
}
