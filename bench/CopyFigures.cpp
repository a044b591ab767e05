// Copying the code on a real X display: select all and copy of the
// 100,000-site script while another program reads the clipboard (copy), and
// the longest time the window did not answer meanwhile (copy_gap), against
// Qt's own QClipboard::setText of the same text.

#include "WindowProbes.h"
#include "core/CodeGenerator.h"
#include "core/SiteList.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/DisplayText.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

// Another program reads the clipboard as text (xclip), while the event loop
// serves it; the bytes it got.
qint64 ReadClipboardElsewhere()
{
    QProcess reader;
    reader.start(QStringLiteral("xclip"),
                 {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                  QStringLiteral("UTF8_STRING")});
    qint64 bytes = 0;
    QObject::connect(&reader, &QProcess::readyReadStandardOutput,
                     [&] { bytes += reader.readAllStandardOutput().size(); });
    if (!QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 60000))
        std::abort();
    return bytes;
}

}  // namespace

// Select all and copy in the script area of the 100,000-site code, and
// another program reading it: the seconds from the keys to the reader's
// end, and the window's longest gap meanwhile.
void CopyProbe(const std::string &file)
{
    ShowFreshWindows();
    LoadThroughDialog(QString::fromLocal8Bit(file.c_str()));
    QTest::mouseClick(Form1->SpeedButton6, Qt::LeftButton);
    (void)QTest::qWaitForWindowExposed(Form2);
    Settle(Form2);
    Form2->Memo1->setFocus();
    QApplication::processEvents();
    const qint64 size = Form2->Memo1->toPlainText().toUtf8().size();
    const TGapWatch watch;
    const auto start = Clock::now();
    // The keys as a user presses them, the event loop running between.
    QTest::keyClick(Form2->Memo1, Qt::Key_A, Qt::ControlModifier);
    const auto selected = Clock::now();
    QApplication::processEvents();
    const auto shown = Clock::now();
    QTest::keyClick(Form2->Memo1, Qt::Key_C, Qt::ControlModifier);
    const auto copied = Clock::now();
    if (qEnvironmentVariableIsSet("QUORVANE_BENCH_DETAIL"))
        std::fprintf(stderr, "select all %.1f ms, events %.1f ms, copy %.1f ms\n", Seconds(start, selected) * 1e3,
                     Seconds(selected, shown) * 1e3, Seconds(shown, copied) * 1e3);
    if (ReadClipboardElsewhere() != size)
        std::abort();
    const double seconds = Seconds(start, Clock::now());
    const double gap = watch.Longest();
    Application::DestroyForms();
    std::printf("%.9f %.9f\n", seconds, gap);
}

// The floor: Qt's own QClipboard::setText of the same text, and the same read.
void CopyFloorProbe(const std::string &file)
{
    TSiteList list;
    list.LoadFromFile(file);
    const QString text = ToDisplay(GenerateCode(list).ScriptLines.Text());
    QWidget window;
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    const TGapWatch watch;
    const auto start = Clock::now();
    QGuiApplication::clipboard()->setText(text);
    if (ReadClipboardElsewhere() != text.toUtf8().size())
        std::abort();
    const double seconds = Seconds(start, Clock::now());
    std::printf("%.9f %.9f\n", seconds, watch.Longest());
}

// Product and floor take turns, each run a fresh process on the display
// bench/run started (QUORVANE_BENCH_DISPLAY).
void CopyFigure(const std::string &self, const std::string &file)
{
    if (!HasBenchDisplay("copy"))
        return;
    std::vector<double> measured, floor, measuredGap, floorGap;
    for (int i = 0; i < 7; ++i) {
        for (const char *probe : {"copy", "copy_floor"}) {
            std::string output;
            RunProgram({self, "--probe", probe, file}, &output);
            double seconds = 0, gap = 0;
            if (std::sscanf(output.c_str(), "%lf %lf", &seconds, &gap) != 2)
                std::abort();
            (std::strcmp(probe, "copy") == 0 ? measured : floor).push_back(seconds);
            (std::strcmp(probe, "copy") == 0 ? measuredGap : floorGap).push_back(gap);
        }
    }
    Report("copy", Typical(measured), Typical(floor), kGoals.copy);
    Report("copy_gap", Typical(measuredGap), Typical(floorGap), kGoals.copyGap);
}

}  // namespace bench
