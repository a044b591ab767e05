#pragma once

// Driving the windows as a user does: clicks, typing, and answering the modal
// dialogs that commands open.

#include "ui/Application.h"
#include "ui/ListBox.h"
#include "ui/Unit1.h"
#include <QAbstractItemView>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

#include "ExpectedCode.h"

namespace uitest {

// The code "Create" shows (ExpectedCode.h), as the text areas hold it.
inline QString ExpectedScript(const QStringList &sites)
{
    expected::Lines bytes;
    for (const QString &site : sites)
        bytes.push_back(site.toStdString());
    return QString::fromStdString(expected::Text(expected::ScriptLines(bytes)));
}
// The script of no sites cut where the array lines go: the text before
// them and after them.
inline const QString kScriptHead = ExpectedScript({}).section(u'\n', 0, 3) + u'\n';
inline const QString kScriptTail = ExpectedScript({}).section(u'\n', 4);
inline const QString kLinkText = QString::fromStdString(expected::Text(expected::LinkLines()));

// Types text key by key; characters beyond ASCII come as text-only key events,
// the way an input method delivers them.
inline void TypeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, static_cast<char>(c.unicode()));
        } else {
            QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

// Runs open(), which shows a modal dialog of the given class, and calls
// answer() with that dialog once it is up. Returns whether a dialog came.
inline bool WithModal(const std::function<void()> &open, const std::function<void(QWidget *)> &answer,
                      const char *dialogClass = "QMessageBox")
{
    bool answered = false;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || answered || !modal->isVisible() || !modal->inherits(dialogClass))
            return;
        answered = true;
        timer.stop();
        answer(modal);
    });
    // Should a dialog stay up after its answer, close it so the test fails
    // instead of hanging.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    watchdog.setInterval(15000);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    timer.start();
    watchdog.start();
    open();
    timer.stop();
    watchdog.stop();
    return answered;
}

// What a message box showed.
struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

// Reads a message box and closes it with Enter, as a user would.
inline std::function<void(QWidget *)> ReadAndClose(ShownBox &shown)
{
    return [&shown](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box) {
            modal->close();
            return;
        }
        shown.title = box->windowTitle();
        shown.text = box->text();
        shown.icon = box->icon();
        for (QAbstractButton *button : box->buttons())
            shown.buttons << button->text().remove(u'&');
        QTest::keyClick(box, Qt::Key_Return);
    };
}

// Waits until a file dialog has read its folder (it does so in the
// background as it opens, and may select the offered file when done), so
// that what is typed next is not overtaken.
inline void WaitForFileDialog(QWidget *dialog)
{
    auto *view = dialog->findChild<QAbstractItemView *>(QStringLiteral("listView"));
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!view || !edit || edit->text().isEmpty())
        return;  // nothing offered, nothing to select
    const auto loaded = [view] { return view->model()->rowCount(view->rootIndex()) > 0; };
    (void)QTest::qWaitFor(loaded, 3000);
    QTest::qWait(1);
}

// The full name a file dialog offers as it opens.
inline QString OfferedName(QWidget *dialog)
{
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    auto *files = qobject_cast<QFileDialog *>(dialog);
    if (!edit || !files || edit->text().isEmpty())
        return {};
    return files->selectedFiles().value(0);
}

// Enters a name in a file dialog's name field and clicks its accept button.
// (Typing key by key would race the field's completion pop-up.)
inline std::function<void(QWidget *)> TypeFileName(const QString &name, QString *offered = nullptr)
{
    return [name, offered](QWidget *dialog) {
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QPushButton *accept = nullptr;
        if (buttons) {
            accept = buttons->button(QDialogButtonBox::Save);
            if (!accept)
                accept = buttons->button(QDialogButtonBox::Open);
        }
        if (!edit || !accept) {
            dialog->close();
            return;
        }
        WaitForFileDialog(dialog);
        if (offered)
            *offered = OfferedName(dialog);
        // The field has the focus while a user types, which tells the dialog
        // to drop the file it had selected for the name it offered.
        QApplication::setActiveWindow(dialog);
        edit->setFocus();
        edit->setText(name);
        QTest::mouseClick(accept, Qt::LeftButton);
    };
}

inline std::function<void(QWidget *)> Cancel(QString *offered = nullptr)
{
    return [offered](QWidget *dialog) {
        WaitForFileDialog(dialog);
        if (offered)
            *offered = OfferedName(dialog);
        QTest::keyClick(dialog, Qt::Key_Escape);
    };
}

// Starts the program as it starts itself (Application::Start: the title,
// Qt's words in the language of QLocale(), Form1 shown, Form2 hidden), and
// waits until the main window is on the screen.
inline bool StartWindows()
{
    Application::Start();
    return QTest::qWaitForWindowExposed(Form1);
}

// Runs "Save List" or "Load List" (by its button) with name typed in the
// dialog; returns the text of the error box that followed, or "".
inline QString RunFileCommand(QToolButton *button, const QString &name)
{
    ShownBox shown;
    bool dialogCame = false;
    WithModal(
        [&] {
            dialogCame =
                WithModal([&] { QTest::mouseClick(button, Qt::LeftButton); }, TypeFileName(name), "QFileDialog");
        },
        ReadAndClose(shown));
    return dialogCame ? shown.text : QStringLiteral("<no file dialog>");
}

inline void ClickRow(QAbstractItemView *view, int row)
{
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

inline QStringList Rows(QAbstractItemView *view)
{
    QStringList rows;
    for (int i = 0; i < view->model()->rowCount(); ++i)
        rows << view->model()->index(i, 0).data().toString();
    return rows;
}

}  // namespace uitest
