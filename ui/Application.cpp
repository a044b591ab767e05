#include "ui/Application.h"

#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QApplication>
#include <QMessageBox>

#include <new>

namespace {
QString g_Title;
}

QString Application::Title()
{
    return g_Title;
}

void Application::SetTitle(const QString &title)
{
    g_Title = title;
}

QString Application::BoxText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void Application::ShowException(const std::exception_ptr &error)
{
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc &) {
        message = QStringLiteral("Out of memory");
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    try {
        QMessageBox box(QMessageBox::Critical, Title(), BoxText(message), QMessageBox::Ok,
                        QApplication::activeWindow());
        box.setObjectName(QStringLiteral("ErrorBox"));
        box.exec();
    } catch (...) {
        // Nothing more can be shown; the program goes on.
    }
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
