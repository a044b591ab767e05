/*
 * Helpers that the window probes share. ShowFreshWindows builds the forms and waits until the main
 * window is exposed. LoadThroughDialog then drives Form1's open dialog. Settle makes a window run
 * its pending events and paint. TGapWatch, started with the window, records the longest time its 1
 * ms timer went without firing.
 */
#include "WindowProbes.h"

#include "UiTestUtil.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace bench {

void ShowFreshWindows()
{
    Application::CreateForms();
    Form1->show();
    (void)QTest::qWaitForWindowExposed(Form1);
}

Clock::time_point LoadThroughDialog(const QString &name)
{
    // Set inside the dialog callback, just before the click, so the returned time does not include
    // waiting for the dialog to open.
    Clock::time_point clicked;
    uitest::WithModal([] { QTest::mouseClick(Form1->SpeedButton5, Qt::LeftButton); },
                      [&](QWidget *dialog) {
                          dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name);
                          QPushButton *open = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open);
                          clicked = Clock::now();
                          QTest::mouseClick(open, Qt::LeftButton);
                      },
                      "QFileDialog");
    return clicked;
}

void Settle(QWidget *window)
{
    QApplication::processEvents();
    // The second pass runs events that the first pass posted.
    QApplication::processEvents();
    window->repaint();
}

TGapWatch::TGapWatch()
{
    Timer_.setInterval(1);
    QObject::connect(&Timer_, &QTimer::timeout, [this] {
        // The time since the previous tick; with a 1 ms interval, anything much above that is time
        // the event loop was kept busy.
        Longest_ = std::max(Longest_, Since_.nsecsElapsed());
        Since_.restart();
    });
    Since_.start();
    Timer_.start();
}

double TGapWatch::Longest() const
{
    // Counts the gap still open since the last tick, so a stall in progress is included: with
    // Longest_ at 0.1 s and the last tick 2.5 s ago, the result is 2.5.
    return static_cast<double>(std::max(Longest_, Since_.nsecsElapsed())) / 1e9;
}

}  // namespace bench
