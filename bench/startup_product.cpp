// The product's own start-up, ended as soon as the main window is first
// exposed: the whole process is timed by bench/figures.

#include "QuitOnFirstExpose.h"
#include "ui/Application.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TQuitOnFirstExpose quit;
    app.installEventFilter(&quit);
    return Application::Run(app);
}
