// The whole program as its own process: start-up until the main window is
// exposed (startup_product, against startup_text), and the peak memory with
// a million sites loaded (memory_probe, against the list file's size).

#include "Figures.h"

#include <cstdio>
#include <sys/stat.h>

namespace bench {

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
    // The peak resident memory memory_probe prints, the median of three runs.
    const auto peak = [&](const std::vector<std::string> &args) {
        std::vector<double> values;
        for (int i = 0; i < 3; ++i) {
            std::string output;
            RunProgram(args, &output);
            values.push_back(std::stod(output));
        }
        return Median(values);
    };
    const double loaded = peak({binDir + "/memory_probe", file});
    const double empty = peak({binDir + "/memory_probe"});
    struct stat st {};
    ::stat(file.c_str(), &st);
    const double ratio = (loaded - empty) / static_cast<double>(st.st_size);
    std::printf("ratio memory %.2f goal<=%.1f   (%.1f MB above the empty program, file %.1f MB)\n", ratio,
                kGoals.memory, (loaded - empty) / 1e6, static_cast<double>(st.st_size) / 1e6);
    Record("memory", ratio, kGoals.memory);
}

}  // namespace bench
