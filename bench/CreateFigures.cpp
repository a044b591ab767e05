// "Create" through the windows on a real X display, against the least any
// text areas must do for the code: the first Create of a fresh process at
// 100,000 sites (gui_create), and at a million sites the time until the
// window answers (create_1m), the second Create's longest gap
// (create_again_gap) and the peak memory (create_memory).

#include "WindowProbes.h"
#include "core/CodeGenerator.h"
#include "core/SiteList.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QApplication>
#include <QEvent>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace bench {

namespace {

// The least any "Create" must do, whatever its text areas: generate the code
// and copy each block's lines once into one text; its seconds.
double CreateFloorSeconds(const TSiteList &list)
{
    const auto start = Clock::now();
    const TGeneratedCode code = GenerateCode(list);
    const auto text = [](std::string_view bytes) {
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    };
    const QString script = text(code.ScriptLines.Text());
    const QString links = text(code.LinkLines.Text());
    const double seconds = Seconds(start, Clock::now());
    if (script.isEmpty() || links.isEmpty())
        std::abort();
    return seconds;
}

// Once armed, notes when both text areas of the Source Code window (or
// anything inside them) have been painted on the exposed window, and then
// posts itself an event: when that event arrives, the window has been
// painted and its event loop answers input again.
class TCreateWatch : public QObject {
public:
    void Arm()
    {
        Armed_ = true;
        Script_ = Links_ = false;
        Answered = {};
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!Armed_ || event->type() != QEvent::Paint || !watched->isWidgetType() || !Form2->windowHandle() ||
            !Form2->windowHandle()->isExposed())
            return false;
        const auto *widget = static_cast<QWidget *>(watched);
        Script_ = Script_ || widget == Form2->Memo1 || Form2->Memo1->isAncestorOf(widget);
        Links_ = Links_ || widget == Form2->Memo2 || Form2->Memo2->isAncestorOf(widget);
        if (Script_ && Links_) {
            Armed_ = false;
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        }
        return false;
    }
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        Answered = Clock::now();
        return true;
    }
    Clock::time_point Answered;

private:
    bool Armed_ = false, Script_ = false, Links_ = false;
};

// A line of /proc/self/status in bytes: VmRSS (resident now) or VmHWM (the
// peak resident).
double StatusBytes(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(field.size())) * 1024;
    std::abort();
}

// Counts the peak resident memory anew from what is resident now.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// One run of the create probe, as it prints it (seconds first, so that
// gui_create reads only that).
struct TCreateRun {
    double Seconds = 0;       // the first Create: click to painted and answering
    double Gap = 0;           // the second Create: the longest time without answering
    double Loaded = 0;        // resident with the list loaded, before the first Create
    double Peak = 0;          // the peak during and after the first Create
    double AgainSeconds = 0;  // the second Create: click to painted and answering
    double AgainPeak = 0;     // the peak during and after the second Create too
};

// In a fresh window, "Load List" of file, then "Create" twice (the second
// with the window shown), each from the click until the Source Code window
// has been painted and answers, with the memory meanwhile.
TCreateRun CreateOnce(const std::string &file)
{
    TCreateRun run;
    ShowFreshWindows();
    LoadThroughDialog(QString::fromLocal8Bit(file.c_str()));
    QTest::qWait(300);  // the dialog gone, the list painted
    ResetPeak();
    run.Loaded = StatusBytes("VmRSS:");
    TCreateWatch watch;
    qApp->installEventFilter(&watch);
    const auto create = [&] {
        watch.Arm();
        const auto start = Clock::now();
        QTest::mouseClick(Form1->SpeedButton6, Qt::LeftButton);
        const auto returned = Clock::now();
        // Text the areas already show need not be painted again: then the
        // click's end is the end.
        if (!QTest::qWaitFor([&] { return watch.Answered != Clock::time_point(); }, 60000))
            return Seconds(start, returned);
        return Seconds(start, watch.Answered);
    };
    run.Seconds = create();
    if (!Form2->isVisible())
        std::abort();
    QTest::qWait(500);  // whatever the window does once it answers counts too
    run.Peak = StatusBytes("VmHWM:");
    const TGapWatch gaps;
    QTest::qWait(100);
    run.AgainSeconds = create();
    QTest::qWait(500);
    run.Gap = gaps.Longest();
    run.AgainPeak = StatusBytes("VmHWM:");
    qApp->removeEventFilter(&watch);
    return run;
}

}  // namespace

// The same floor in the fresh memory of a fresh process, as a first Create
// meets it.
double CreateFloorOnce(const std::string &file)
{
    TSiteList list;
    list.LoadFromFile(file);
    return CreateFloorSeconds(list);
}

void CreateProbe(const std::string &file)
{
    const TCreateRun run = CreateOnce(file);
    std::printf("%.9f %.9f %.0f %.0f %.9f %.0f\n", run.Seconds, run.Gap, run.Loaded, run.Peak, run.AgainSeconds,
                run.AgainPeak);
    // Ends without taking down a million lines of text areas: nothing is
    // measured after this.
    std::fflush(stdout);
    std::_Exit(0);
}

// "Create" at 100,000 sites as the first Create of a window meets it (the
// window's first show, fresh memory), each run a fresh process on the display
// bench/run started, in turns with the floor in fresh processes. Both pay
// for fresh memory alike; in one process the floor (about 1.5 ms) would be
// below the fixed cost of showing and painting the window.
void GuiCreateFigure(const std::string &self, const std::string &file)
{
    if (!HasBenchDisplay("gui_create"))
        return;
    std::vector<double> measured, floor;
    for (int i = 0; i < 7; ++i) {
        std::string output;
        RunProgram({self, "--probe", "create", file}, &output);
        measured.push_back(std::stod(output));
        floor.push_back(ProbeSeconds(self, "create_floor", file));
    }
    Report("gui_create", Typical(measured), Typical(floor), kGoals.guiCreate);
}

// "Create" at a million sites on the display bench/run started, each run a
// fresh process, between runs of the floor (CreateFloorOnce). Each run of
// the product loads a million sites and makes the code twice, so it runs
// three times (the lower quartile of three is the fastest).
void CreateFigure(const std::string &self, const std::string &file)
{
    if (!HasBenchDisplay("create"))
        return;
    double codeBytes = 0;
    {
        TSiteList list;
        list.LoadFromFile(file);
        const TGeneratedCode code = GenerateCode(list);
        codeBytes = static_cast<double>(code.ScriptLines.Text().size() + code.LinkLines.Text().size());
    }
    std::vector<double> floor{ProbeSeconds(self, "create_floor", file)};
    std::vector<TCreateRun> runs;
    for (int i = 0; i < 3; ++i) {
        std::string output;
        RunProgram({self, "--probe", "create", file}, &output);
        TCreateRun run;
        if (std::sscanf(output.c_str(), "%lf %lf %lf %lf %lf %lf", &run.Seconds, &run.Gap, &run.Loaded, &run.Peak,
                        &run.AgainSeconds, &run.AgainPeak) != 6)
            std::abort();
        runs.push_back(run);
        for (int j = 0; j < 2; ++j)
            floor.push_back(ProbeSeconds(self, "create_floor", file));
    }
    const auto each = [&](const std::function<double(const TCreateRun &)> &value) {
        std::vector<double> values;
        for (const TCreateRun &run : runs)
            values.push_back(value(run));
        return values;
    };
    Report("create_1m", Typical(each([](const TCreateRun &run) { return run.Seconds; })), Typical(floor),
           kGoals.create);
    Report("create_again_gap", Typical(each([](const TCreateRun &run) { return run.Gap; })), Typical(floor),
           kGoals.createAgainGap);
    const double above = Median(each([](const TCreateRun &run) { return run.Peak - run.Loaded; }));
    const double ratio = above / codeBytes;
    Record("create_memory", ratio, kGoals.createMemory);
    std::printf("ratio create_memory %.2f goal<=%.1f   (peak %.1f MB above the program with the list loaded, "
                "code %.1f MB)\n",
                ratio, kGoals.createMemory, above / 1e6, codeBytes / 1e6);
    std::printf("      beside them, the second Create until painted and answering: %.1f ms; the peak after it: "
                "%.1f MB above the program with the list loaded\n",
                Typical(each([](const TCreateRun &run) { return run.AgainSeconds; })) * 1e3,
                Median(each([](const TCreateRun &run) { return run.AgainPeak - run.Loaded; })) / 1e6);
    std::fflush(stdout);
}

}  // namespace bench
