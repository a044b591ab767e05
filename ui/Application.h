#pragma once

#include <QString>

#include <exception>
#include <utility>

class QApplication;

// The application shell: the title, the start-up of the two windows, the
// event loop, and the display of errors that end a command.
namespace Application {

// The title: the caption of the error box and of the main window's taskbar entry.
QString Title();
void SetTitle(const QString &title);

// The text an error box shows for a message: a period is added when the
// message is not empty and its last character's code is above that of '.'.
QString BoxText(const QString &message);

// Shows the error box for an exception that ended a command, and returns.
void ShowException(const std::exception_ptr &error);

// Creates Form1 (the main window), then the hidden Form2.
void CreateForms();
// Destroys both windows.
void DestroyForms();

// The whole program: title, windows, event loop. Returns the exit code.
int Run(QApplication &app);

}  // namespace Application

// Runs a command's body. An error it raises ends it and is shown by the shell;
// it never travels into Qt's event loop.
template <typename Body> void Guard(Body &&body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (...) {
        Application::ShowException(std::current_exception());
    }
}
