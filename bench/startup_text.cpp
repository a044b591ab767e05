// The bare window with one line of text: not a floor, but what Qt's first
// text costs (the font database filled from fontconfig), printed beside the
// start-up figure so that its share can be seen.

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
