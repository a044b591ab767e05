#pragma once

#include <QString>

class QApplication;

// The application shell: the title, the start-up of the two windows and the
// event loop. Errors that end a command are shown by the error box
// (ErrorBox.h), whose caption is the title.
namespace Application {

// The title: the caption of the error box and of the main window's taskbar entry.
QString Title();
void SetTitle(const QString &title);

// Creates Form1 (the main window), then the hidden Form2.
void CreateForms();
// Destroys both windows.
void DestroyForms();

// The whole program: title, windows, event loop. Returns the exit code.
int Run(QApplication &app);

}  // namespace Application
