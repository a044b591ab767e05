/*
 * Creates the Qt application object and returns Application::Run's result as the process exit
 * code.
 */
#include "ui/Application.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return Application::Run(app);
}
