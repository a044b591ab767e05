// Measures each figure of the product against the best this machine can do
// for the same work, in the same run (Figures.h), and exits 1 if any is over
// its goal. Run by bench/run; the data and scratch files live in the folder
// given:
//   figures DATA-FOLDER [FIGURE...]
// Each probe is one measurement in a process of its own, which prints it:
//   figures --probe PROBE FILE

#include "Figures.h"
#include "BenchData.h"
#include "ui/Application.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

using namespace bench;

// The application for a probe of the windows: headless (offscreen), or on
// the display bench/run started (xcb), where another program reads the
// clipboard and the window is painted as on a desktop.
void UsePlatform(const char *platform)
{
    qputenv("QT_QPA_PLATFORM", platform);
    if (std::string(platform) == "xcb")
        qputenv("DISPLAY", qgetenv("QUORVANE_BENCH_DISPLAY"));
}

int Probe(int argc, char **argv)
{
    const std::string probe = argv[2], file = argv[3];
    double seconds = 0;
    if (probe == "load") {
        seconds = LoadOnce(file);
    } else if (probe == "load_floor") {
        seconds = LoadFloorOnce(file);
    } else if (probe == "create_floor") {
        seconds = CreateFloorOnce(file);
    } else if (probe == "gui_load") {
        UsePlatform("offscreen");
        QApplication app(argc, argv);
        Application::SetTitle(QStringLiteral("Quorvane"));
        seconds = GuiLoadOnce(file);
    } else if (probe == "copy" || probe == "copy_floor") {
        UsePlatform("xcb");
        QApplication app(argc, argv);
        Application::SetTitle(QStringLiteral("Quorvane"));
        (probe == "copy" ? CopyProbe : CopyFloorProbe)(file);
        return 0;
    } else if (probe == "create") {
        UsePlatform("xcb");
        QApplication app(argc, argv);
        Application::SetTitle(QStringLiteral("Quorvane"));
        CreateProbe(file);
    } else {
        return 2;
    }
    std::printf("%.9f\n", seconds);
    return 0;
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
    if (argc == 4 && std::string(argv[1]) == "--probe")
        return Probe(argc, argv);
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

    UsePlatform("offscreen");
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
    return Summary();
}
