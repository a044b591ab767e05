#include "ui/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

#include <new>

namespace {
QString g_Caption;
}

QString ErrorBox::Caption()
{
    return g_Caption;
}

void ErrorBox::SetCaption(const QString &caption)
{
    g_Caption = caption;
}

QString ErrorBox::BoxText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void ErrorBox::Show(const std::exception_ptr &error)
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
        QMessageBox box(QMessageBox::Critical, Caption(), BoxText(message), QMessageBox::Ok,
                        QApplication::activeWindow());
        box.setObjectName(QStringLiteral("ErrorBox"));
        box.exec();
    } catch (...) {
        // Nothing more can be shown; the program goes on.
    }
}
