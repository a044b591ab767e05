// "Load List" of a million sites through the window, against loading alone
// (LoadOnce): the probe of gui_load.

#include "WindowProbes.h"
#include "ui/Application.h"
#include "ui/ListBox.h"
#include "ui/Unit1.h"

#include <QEvent>
#include <QTest>

#include <cstdlib>

namespace bench {

namespace {

// Notes when a widget is painted while the list has rows: the moment the
// user sees them.
class TPaintWatch : public QObject {
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && Form1->Sites().Count() > 0 && Painted == Clock::time_point())
            Painted = Clock::now();
        return false;
    }
    Clock::time_point Painted;
};

}  // namespace

// "Load List" in a fresh window, from the dialog's answer until the list
// box has painted the loaded rows, as the event loop goes on by itself.
double GuiLoadOnce(const std::string &file)
{
    ShowFreshWindows();
    TPaintWatch watch;
    Form1->ListBox1->viewport()->installEventFilter(&watch);
    const auto clicked = LoadThroughDialog(QString::fromLocal8Bit(file.c_str()));
    if (!QTest::qWaitFor([&] { return watch.Painted != Clock::time_point(); }, 10000))
        std::abort();
    Form1->ListBox1->viewport()->removeEventFilter(&watch);
    const double elapsed = Seconds(clicked, watch.Painted);
    Application::DestroyForms();
    return elapsed;
}

}  // namespace bench
