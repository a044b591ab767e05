#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

// Installed on the application, ends the event loop as soon as any window is
// first exposed: the end of a start-up as the start-up figure counts it.
class TQuitOnFirstExpose : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose) {
            if (auto *window = qobject_cast<QWindow *>(watched); window && window->isExposed())
                QCoreApplication::quit();
        }
        return false;
    }
};
