// The least a Qt Widgets program does to show a window: the floor for the
// start-up figure.

#include <QApplication>
#include <QWidget>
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
    QWidget window;
    window.show();
    return app.exec();
}
