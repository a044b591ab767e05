#include "ui/Application.h"

#include "ui/ErrorBox.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QApplication>

QString Application::Title()
{
    return ErrorBox::Caption();
}

void Application::SetTitle(const QString &title)
{
    ErrorBox::SetCaption(title);
}

void Application::CreateForms()
{
    Form1 = new TForm1;
    Form2 = new TForm2;
}

void Application::DestroyForms()
{
    delete Form2;
    Form2 = nullptr;
    delete Form1;
    Form1 = nullptr;
}

int Application::Run(QApplication &app)
{
    SetTitle(QStringLiteral("Quorvane"));
    QApplication::setApplicationName(QStringLiteral("Quorvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvane"));
    CreateForms();
    Form1->show();
    const int code = app.exec();
    DestroyForms();
    return code;
}
