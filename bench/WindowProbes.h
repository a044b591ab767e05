#pragma once

// What the probes of the windows share: fresh windows, a list loaded
// through "Load List", and how long the window went without answering.

#include "Figures.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

namespace bench {

// Creates the windows and waits until the main window is on the screen.
void ShowFreshWindows();

// Answers Form1's open dialog with name; returns the moment of the click.
Clock::time_point LoadThroughDialog(const QString &name);

// Lets a window do what it deferred (layout) and draws it.
void Settle(QWidget *window);

// The longest time the event loop went without running a timer of 1 ms:
// how long the window did not answer, from its making on.
class TGapWatch {
public:
    TGapWatch();
    double Longest() const;

private:
    QTimer Timer_;
    QElapsedTimer Since_;
    qint64 Longest_ = 0;
};

}  // namespace bench
