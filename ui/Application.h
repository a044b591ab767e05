#pragma once

#include <QString>

class QApplication;

// The application shell: the title, the start-up of the two windows and the
// event loop. Errors that end a command are shown by the error box
// (ErrorBox.h), whose caption is the title.
namespace Application {

// Sets the title, the name the program goes by: Qt's application name, which
// the desktop groups the program's windows under in its taskbar (on X11 as
// their window class) and which the error box takes as its caption. Each
// window's taskbar entry shows that window's own caption: the main window's
// is the same word (TForm1).
void SetTitle(const QString &title);

// Creates Form1 (the main window), then the hidden Form2.
void CreateForms();
// Destroys both windows.
void DestroyForms();

// Starts the program as the user first sees it: the application's name and
// title, Qt's own words (its dialogs, menus and buttons) in the language of
// QLocale() (the user's, unless a test set another), Form1 created and
// shown, Form2 created hidden. Our own texts are the same in every language.
// The program and the window tests start through this one function (a test
// destroys the windows before it starts them again).
void Start();

// The whole program: Start, the event loop, the windows destroyed. Returns
// the exit code.
int Run(QApplication &app);

}  // namespace Application
