#pragma once

// The error box: how an error that ends a command is shown. It lies below
// both the application shell, whose title (Qt's application name) is its
// caption, and the windows, whose commands run through Guard.

#include <QString>

#include <exception>
#include <utility>

namespace ErrorBox {

// The text the box shows for a message: a period is added when the message
// is not empty and its last character's code is above that of '.'.
QString BoxText(const QString &message);

// Shows the box for an exception that ended a command, and returns.
void Show(const std::exception_ptr &error);

}  // namespace ErrorBox

// Runs a command's body. An error it raises ends it and is shown in the error
// box; it never travels into Qt's event loop.
template <typename Body> void Guard(Body &&body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (...) {
        ErrorBox::Show(std::current_exception());
    }
}
