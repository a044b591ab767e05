#include "ui/Application.h"

#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace {

// Qt's own words in the user's language, while the application object lives
// (it owns them).
QPointer<QTranslator> g_QtWords;

// Loads Qt's translation for the language of QLocale() from Qt's
// translations folder (Debian's qt6-translations-l10n; beside the program
// on Windows). Most languages have Qt's base words in a file of their own;
// a few have only Qt's older single file. Without either, Qt speaks English.
void LoadQtWords()
{
    delete g_QtWords;  // an earlier start's (the window tests start again and again)
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto *words = new QTranslator(QCoreApplication::instance());
    const QLocale locale;
    if (words->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder) ||
        words->load(locale, QStringLiteral("qt"), QStringLiteral("_"), folder)) {
        QCoreApplication::installTranslator(words);
        g_QtWords = words;
    } else {
        delete words;
    }
}

}  // namespace

void Application::SetTitle(const QString &title)
{
    QApplication::setApplicationName(title);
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

void Application::Start()
{
    SetTitle(QStringLiteral("Quorvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvane"));
    LoadQtWords();
    CreateForms();
    Form1->show();
}

int Application::Run(QApplication &app)
{
    Start();
    const int code = app.exec();
    DestroyForms();
    return code;
}
