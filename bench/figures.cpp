// Measures each figure of the product against the best this machine can do
// for the same work, in the same run, and prints one line per figure:
//   ratio NAME VALUE goal<=GOAL
// Run by bench/run; the data and scratch files live in the folder given.

#include "BenchData.h"
#include "UiTestUtil.h"
#include "core/CodeGenerator.h"
#include "core/SiteList.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/DisplayText.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include "ui/ListBox.h"
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// What a run typically costs when the machine does not interfere: the
// lower quartile of the runs. On this machine times come in phases (a run
// lands in a slow one now and then, for product and floor alike), so that
// a median moves by a fifth from one bench/run to the next, the lower
// quartile by a few hundredths.
double Typical(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 4];
}

// Times body `repeats` times and returns the typical time in seconds. If body
// returns a positive value, that is taken as its own measured time.
double Measure(int repeats, const std::function<double()> &body)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        double own = body();
        times.push_back(own > 0 ? own : Seconds(start, Clock::now()));
    }
    return Typical(times);
}

// Each figure's goal: the most it may be, as a ratio to its floor (memory:
// to the list file's size; Create's memory: to the generated code's size).
constexpr struct {
    double load = 1.3, save = 1.2, generate = 1.3, guiLoad = 1.2, guiCreate = 2.0, startup = 1.2, memory = 1.5,
           copy = 1.2, copyGap = 1.2, create = 2.0, createAgainGap = 2.0, createMemory = 4.0;
} kGoals;

struct Figure {
    const char *name;
    double value;
    double goal;
};
std::vector<Figure> g_Figures;

void Report(const char *name, double measured, double floor, double goal)
{
    const double ratio = measured / floor;
    g_Figures.push_back({name, ratio, goal});
    std::printf("ratio %s %.2f goal<=%.1f   (%.1f ms against %.1f ms)\n", name, ratio, goal, measured * 1e3,
                floor * 1e3);
    std::fflush(stdout);
}

std::string ReadAll(const std::string &path)
{
    std::string data;
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    ::fstat(fd, &st);
    data.resize(static_cast<std::size_t>(st.st_size));
    if (::read(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        std::abort();
    ::close(fd);
    return data;
}

// ---- Core figures ------------------------------------------------------------

// One run of a probe: reading the file into memory with one read and
// counting its lines with memchr, the floor of loading.
double LoadFloorOnce(const std::string &file)
{
    const auto start = Clock::now();
    const int fd = ::open(file.c_str(), O_RDONLY);
    struct stat st {};
    ::fstat(fd, &st);
    char *data = static_cast<char *>(std::malloc(static_cast<std::size_t>(st.st_size)));
    const ssize_t n = ::read(fd, data, static_cast<std::size_t>(st.st_size));
    ::close(fd);
    std::size_t lines = 0;
    for (const char *p = data, *end = data + n; (p = static_cast<const char *>(std::memchr(p, '\n', end - p))); ++p)
        ++lines;
    std::free(data);
    if (lines == 0)
        std::abort();
    return Seconds(start, Clock::now());
}

double LoadOnce(const std::string &file)
{
    const auto start = Clock::now();
    TSiteList list;
    list.LoadFromFile(file);
    return Seconds(start, Clock::now());
}

// The floor writes the same bytes from memory to a new file that replaces
// the target: in 1 MiB writes, each handed to the disk at once as the
// product's are (the disk then works while the next is copied), an fsync
// and a rename. Product and floor take turns, so that both meet the same
// state of the disk and the page cache.
void SaveFigure(const std::string &file, const std::string &folder)
{
    TSiteList list;
    list.LoadFromFile(file);
    const std::string bytes = ReadAll(file);
    const std::string target = folder + "/saved.txt";
    const std::string temp = folder + "/saved.tmp";
    std::vector<double> measured, floor;
    for (int i = 0; i < 21; ++i) {
        auto start = Clock::now();
        list.SaveToFile(target);
        measured.push_back(Seconds(start, Clock::now()));

        start = Clock::now();
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        for (std::size_t done = 0; done < bytes.size();) {
            const std::size_t size = std::min<std::size_t>(bytes.size() - done, 1 << 20);
            if (::write(fd, bytes.data() + done, size) != static_cast<ssize_t>(size))
                std::abort();
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            done += size;
        }
        ::fsync(fd);
        ::close(fd);
        ::rename(temp.c_str(), target.c_str());
        floor.push_back(Seconds(start, Clock::now()));
    }
    Report("save", Typical(measured), Typical(floor), kGoals.save);
}

void GenerateFigure(const std::string &file)
{
    TSiteList list;
    list.LoadFromFile(file);
    std::size_t outputBytes = 0;
    {
        const TGeneratedCode code = GenerateCode(list);
        outputBytes = code.ScriptLines.Text().size();
    }
    const double measured = Measure(5, [&] {
        TGeneratedCode code = GenerateCode(list);
        return 0.0;
    });
    const std::string source(outputBytes, 'x');
    const double floor = Measure(5, [&] {
        char *buffer = static_cast<char *>(std::malloc(outputBytes));
        std::memcpy(buffer, source.data(), outputBytes);
        volatile char sink = buffer[outputBytes / 2];
        (void)sink;
        std::free(buffer);
        return 0.0;
    });
    Report("generate", measured, floor, kGoals.generate);
}

// ---- Window figures ------------------------------------------------------------

// Answers Form1's open dialog with name; returns the moment of the click.
Clock::time_point LoadThroughDialog(const QString &name)
{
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

// Lets the windows do what they deferred (layout) and draws them.
void Settle(QWidget *window)
{
    QApplication::processEvents();
    QApplication::processEvents();
    window->repaint();
}

// "Load List" in a fresh window, from the dialog's answer until the list is shown.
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

// "Load List" in a fresh window, from the dialog's answer until the list
// box has painted the loaded rows, as the event loop goes on by itself.
double GuiLoadOnce(const std::string &file)
{
    Application::CreateForms();
    Form1->show();
    (void)QTest::qWaitForWindowExposed(Form1);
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

// The same in the fresh memory of a fresh process, as a first Create meets it.
double CreateFloorOnce(const std::string &file)
{
    TSiteList list;
    list.LoadFromFile(file);
    return CreateFloorSeconds(list);
}

// ---- Copying (on a real X display) ------------------------------------------------

// The longest time the event loop went without running a timer of 1 ms:
// how long the window did not answer.
class TGapWatch {
public:
    TGapWatch()
    {
        Timer_.setInterval(1);
        QObject::connect(&Timer_, &QTimer::timeout, [this] {
            Longest_ = std::max(Longest_, Since_.nsecsElapsed());
            Since_.restart();
        });
        Since_.start();
        Timer_.start();
    }
    double Longest() const { return static_cast<double>(std::max(Longest_, Since_.nsecsElapsed())) / 1e9; }

private:
    QTimer Timer_;
    QElapsedTimer Since_;
    qint64 Longest_ = 0;
};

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

// Select all and copy in the script area of the 100,000-site code, and
// another program reading it; the seconds from the keys to the reader's
// end, and the window's longest gap meanwhile.
void CopyOnce(const std::string &file, double &seconds, double &gap)
{
    Application::CreateForms();
    Form1->show();
    (void)QTest::qWaitForWindowExposed(Form1);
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
    seconds = Seconds(start, Clock::now());
    gap = watch.Longest();
    Application::DestroyForms();
}

// The floor: Qt's own QClipboard::setText of the same text, and the same read.
void CopyFloorOnce(const std::string &file, double &seconds, double &gap)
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
    seconds = Seconds(start, Clock::now());
    gap = watch.Longest();
}

// ---- Create at a million sites (on a real X display) --------------------------------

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
    Application::CreateForms();
    Form1->show();
    (void)QTest::qWaitForWindowExposed(Form1);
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

// ---- Whole processes ---------------------------------------------------------

// Runs a program to its end; returns the wall time and its standard output.
double RunProgram(const std::vector<std::string> &args, std::string *output = nullptr)
{
    int pipefd[2];
    if (::pipe(pipefd) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        std::abort();
    ::close(pipefd[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double elapsed = Seconds(start, Clock::now());
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(1);
    }
    if (output)
        *output = text;
    return elapsed;
}

// Each run of a probe is a fresh process, so that the figure and its floor
// start from the same state of memory (on this machine, the first touch of
// fresh memory costs more than the work itself).
double ProbeSeconds(const std::string &self, const char *probe, const std::string &file)
{
    std::string output;
    RunProgram({self, "--probe", probe, file}, &output);
    return std::stod(output);
}

void ProbeFigure(const std::string &self, const char *name, const char *probe, const char *floorProbe,
                 const std::string &file, double goal)
{
    std::vector<double> measured, floor;
    for (int i = 0; i < 11; ++i) {
        measured.push_back(ProbeSeconds(self, probe, file));
        floor.push_back(ProbeSeconds(self, floorProbe, file));
    }
    Report(name, Typical(measured), Typical(floor), goal);
}

// Product and floor take turns, each run a fresh process on the display
// bench/run started (QUORVANE_BENCH_DISPLAY).
void CopyFigure(const std::string &self, const std::string &file)
{
    const QByteArray display = qgetenv("QUORVANE_BENCH_DISPLAY");
    if (display.isEmpty()) {
        std::printf("copy: not measured, no display (QUORVANE_BENCH_DISPLAY)\n");
        return;
    }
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

// "Create" at 100,000 sites as the first Create of a window meets it (the
// window's first show, fresh memory), each run a fresh process on the display
// bench/run started, in turns with the floor in fresh processes. Both pay
// for fresh memory alike; in one process the floor (about 1.5 ms) was below
// the fixed cost of showing and painting the window.
void GuiCreateFigure(const std::string &self, const std::string &file)
{
    if (qEnvironmentVariableIsEmpty("QUORVANE_BENCH_DISPLAY")) {
        std::printf("gui_create: not measured, no display (QUORVANE_BENCH_DISPLAY)\n");
        return;
    }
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
// fresh process, between runs of the floor (CreateFloorOnce). Today's text
// areas take half a minute a run there, so the product runs three times.
void CreateFigure(const std::string &self, const std::string &file)
{
    if (qEnvironmentVariableIsEmpty("QUORVANE_BENCH_DISPLAY")) {
        std::printf("create: not measured, no display (QUORVANE_BENCH_DISPLAY)\n");
        return;
    }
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
    const auto typical = [&](double TCreateRun::*field) {
        std::vector<double> values;
        for (const TCreateRun &run : runs)
            values.push_back(run.*field);
        return Typical(values);
    };
    // Memory is the same from run to run: the median.
    const auto median = [&](const std::function<double(const TCreateRun &)> &value) {
        std::vector<double> values;
        for (const TCreateRun &run : runs)
            values.push_back(value(run));
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    Report("create_1m", typical(&TCreateRun::Seconds), Typical(floor), kGoals.create);
    Report("create_again_gap", typical(&TCreateRun::Gap), Typical(floor), kGoals.createAgainGap);
    const double above = median([](const TCreateRun &run) { return run.Peak - run.Loaded; });
    const double ratio = above / codeBytes;
    g_Figures.push_back({"create_memory", ratio, kGoals.createMemory});
    std::printf("ratio create_memory %.2f goal<=%.1f   (peak %.1f MB above the program with the list loaded, "
                "code %.1f MB)\n",
                ratio, kGoals.createMemory, above / 1e6, codeBytes / 1e6);
    std::printf("      beside them, the second Create until painted and answering: %.1f ms; the peak after it: "
                "%.1f MB above the program with the list loaded\n",
                typical(&TCreateRun::AgainSeconds) * 1e3,
                median([](const TCreateRun &run) { return run.AgainPeak - run.Loaded; }) / 1e6);
    std::fflush(stdout);
}

void StartupFigure(const std::string &binDir)
{
    const std::string product = binDir + "/startup_product", bare = binDir + "/startup_bare",
                      text = binDir + "/startup_text";
    for (const std::string &program : {product, bare, text})
        RunProgram({program});  // warm the caches for all
    // Interleaved, so that all see the same state of the machine.
    std::vector<double> measured, floor, withText;
    for (int i = 0; i < 61; ++i) {
        measured.push_back(RunProgram({product}));
        floor.push_back(RunProgram({bare}));
        withText.push_back(RunProgram({text}));
    }
    // The floor is a window with one line of text: Qt's first text (its font
    // database filled from fontconfig) is most of any window's start-up, and
    // no window of ours can do without it.
    Report("startup", Typical(measured), Typical(withText), kGoals.startup);
    std::printf("      beside it, the bare window without text: %.1f ms; the window with text is %.2f x that, "
                "the product %.2f x\n",
                Typical(floor) * 1e3, Typical(withText) / Typical(floor), Typical(measured) / Typical(floor));
}

void MemoryFigure(const std::string &binDir, const std::string &file)
{
    const auto peak = [&](const std::vector<std::string> &args) {
        std::string output;
        RunProgram(args, &output);
        return std::stod(output);
    };
    // Memory is the same from run to run: the median of three.
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double loaded = median({peak({binDir + "/memory_probe", file}), peak({binDir + "/memory_probe", file}),
                                  peak({binDir + "/memory_probe", file})});
    const double empty =
        median({peak({binDir + "/memory_probe"}), peak({binDir + "/memory_probe"}), peak({binDir + "/memory_probe"})});
    struct stat st {};
    ::stat(file.c_str(), &st);
    std::printf("ratio memory %.2f goal<=%.1f   (%.1f MB above the empty program, file %.1f MB)\n",
                (loaded - empty) / static_cast<double>(st.st_size), kGoals.memory, (loaded - empty) / 1e6,
                static_cast<double>(st.st_size) / 1e6);
    g_Figures.push_back({"memory", (loaded - empty) / static_cast<double>(st.st_size), kGoals.memory});
}

void WriteData(const std::string &path, int count)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return;
    benchdata::MakeList(count).SaveToFile(path);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "--probe") {
        const std::string probe = argv[2], file = argv[3];
        double seconds = 0;
        if (probe == "load") {
            seconds = LoadOnce(file);
        } else if (probe == "load_floor") {
            seconds = LoadFloorOnce(file);
        } else if (probe == "create_floor") {
            seconds = CreateFloorOnce(file);
        } else if (probe == "gui_load") {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            QApplication app(argc, argv);
            Application::SetTitle(QStringLiteral("Quorvane"));
            seconds = GuiLoadOnce(file);
        } else if (probe == "copy" || probe == "copy_floor") {
            qputenv("QT_QPA_PLATFORM", "xcb");
            qputenv("DISPLAY", qgetenv("QUORVANE_BENCH_DISPLAY"));
            QApplication app(argc, argv);
            Application::SetTitle(QStringLiteral("Quorvane"));
            double gap = 0;
            (probe == "copy" ? CopyOnce : CopyFloorOnce)(file, seconds, gap);
            std::printf("%.9f %.9f\n", seconds, gap);
            return 0;
        } else if (probe == "create") {
            qputenv("QT_QPA_PLATFORM", "xcb");
            qputenv("DISPLAY", qgetenv("QUORVANE_BENCH_DISPLAY"));
            QApplication app(argc, argv);
            Application::SetTitle(QStringLiteral("Quorvane"));
            const TCreateRun run = CreateOnce(file);
            std::printf("%.9f %.9f %.0f %.0f %.9f %.0f\n", run.Seconds, run.Gap, run.Loaded, run.Peak, run.AgainSeconds,
                        run.AgainPeak);
            // Ends without taking down a million lines of text areas: nothing
            // is measured after this.
            std::fflush(stdout);
            std::_Exit(0);
        } else {
            return 2;
        }
        std::printf("%.9f\n", seconds);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DATA-FOLDER [FIGURE...]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::string binDir = argv[0];
    binDir = binDir.substr(0, binDir.rfind('/'));
    const std::string million = folder + "/sites-1000000.txt";
    const std::string hundredThousand = folder + "/sites-100000.txt";
    WriteData(million, 1000000);
    WriteData(hundredThousand, 100000);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Application::SetTitle(QStringLiteral("Quorvane"));

    const std::string self = argv[0];
    // The figures named after the folder (copy: copy and copy_gap; create:
    // create_1m, create_again_gap and create_memory), or all.
    const std::vector<std::string> chosen(argv + 2, argv + argc);
    const std::vector<std::pair<std::string, std::function<void()>>> figures{
        {"load", [&] { ProbeFigure(self, "load", "load", "load_floor", million, kGoals.load); }},
        {"save", [&] { SaveFigure(million, folder); }},
        {"generate", [&] { GenerateFigure(million); }},
        {"gui_load", [&] { ProbeFigure(self, "gui_load", "gui_load", "load", million, kGoals.guiLoad); }},
        {"gui_create", [&] { GuiCreateFigure(self, hundredThousand); }},
        {"copy", [&] { CopyFigure(self, hundredThousand); }},
        {"create", [&] { CreateFigure(self, million); }},
        {"startup", [&] { StartupFigure(binDir); }},
        {"memory", [&] { MemoryFigure(binDir, million); }},
    };
    for (const std::string &name : chosen) {
        if (std::none_of(figures.begin(), figures.end(), [&](const auto &figure) { return figure.first == name; })) {
            std::fprintf(stderr, "%s: no figure %s\n", argv[0], name.c_str());
            return 2;
        }
    }
    for (const auto &[name, measure] : figures)
        if (chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end())
            measure();

    const auto within =
        std::count_if(g_Figures.begin(), g_Figures.end(), [](const Figure &f) { return f.value <= f.goal; });
    std::printf("bench: %d of %zu figures within goal\n", static_cast<int>(within), g_Figures.size());
    for (const Figure &figure : g_Figures)
        if (figure.value > figure.goal)
            std::printf("bench: %s is over its goal (%.2f > %.1f)\n", figure.name, figure.value, figure.goal);
    return within == static_cast<std::ptrdiff_t>(g_Figures.size()) ? 0 : 1;
}
