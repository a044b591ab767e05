// The product's own start-up, ended as soon as the main window is first
// exposed: the whole process is timed by bench/figures.

#include "ui/Application.h"

#include <QApplication>
#include <QWindow>

namespace {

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

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TQuitOnFirstExpose quit;
    app.installEventFilter(&quit);
    return Application::Run(app);
}
