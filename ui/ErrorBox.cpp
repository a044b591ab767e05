#include "ui/ErrorBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include <new>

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
        // Over the window the user works in: a dialog that has just closed
        // may still count as active, and is no parent for the box.
        QWidget *parent = QApplication::activeWindow();
        while (parent && !parent->isVisible())
            parent = parent->parentWidget() ? parent->parentWidget()->window() : nullptr;
        QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), BoxText(message), QMessageBox::Ok,
                        parent);
        box.setObjectName(QStringLiteral("ErrorBox"));
        // "OK" in every language: Qt's translations would turn it into the
        // user's ("Tamam", "确定").
        box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
        box.exec();
    } catch (...) {
        // Nothing more can be shown; the program goes on.
    }
}
