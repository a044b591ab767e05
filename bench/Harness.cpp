// What every figure shares: timing, the report, and probes as processes.

#include "Figures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Shares timing, the report and child processes among the figures. Figures time runs with Seconds
// or Measure, reduce them with Typical or Median, and hand a ratio to Report or Record, which
// append it to g_Figures; Summary reads that list last to print totals and choose the exit status.
// RunProgram spawns a program with its standard output on a pipe and waits for it, and
// ProbeSeconds and ProbeFigure run this program's probes through it.
extern char **environ;

namespace bench {

namespace {

// One recorded figure: value is a ratio, and the figure meets its goal when value <= goal.
struct TFigure {
    const char *name;
    double value;
    double goal;
};
// Appended to by Record and read by Summary, in the order the figures were recorded.
std::vector<TFigure> g_Figures;

}  // namespace

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// On this machine times come in phases (a run lands in a slow one now and
// then, for product and floor alike), so that a median moves by a fifth from
// one bench/run to the next, the lower quartile by a few hundredths.
double Typical(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Index (n-1)/4: of 7 sorted runs index 1, the second fastest; of 3 runs index 0, the fastest;
    // of 11 runs index 2.
    return values[(values.size() - 1) / 4];
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Of 3 values index 1; of an even count the upper of the two middle values.
    return values[values.size() / 2];
}

double Measure(int repeats, const std::function<double()> &body)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        double own = body();
        // A zero or negative return from body means its wall time is taken instead.
        times.push_back(own > 0 ? own : Seconds(start, Clock::now()));
    }
    return Typical(times);
}

void Report(const char *name, double measured, double floor, double goal)
{
    // For example 3.0 ms measured against 2.5 ms floor prints 1.20.
    const double ratio = measured / floor;
    Record(name, ratio, goal);
    std::printf("ratio %s %.2f goal<=%.1f   (%.1f ms against %.1f ms)\n", name, ratio, goal, measured * 1e3,
                floor * 1e3);
    std::fflush(stdout);
}

void Record(const char *name, double ratio, double goal)
{
    g_Figures.push_back({name, ratio, goal});
}

int Summary()
{
    const auto within =
        std::count_if(g_Figures.begin(), g_Figures.end(), [](const TFigure &f) { return f.value <= f.goal; });
    std::printf("bench: %d of %zu figures within goal\n", static_cast<int>(within), g_Figures.size());
    for (const TFigure &figure : g_Figures)
        if (figure.value > figure.goal)
            std::printf("bench: %s is over its goal (%.2f > %.1f)\n", figure.name, figure.value, figure.goal);
    // Exit status 0 only when every recorded figure is within its goal, which includes when none
    // were recorded.
    return within == static_cast<std::ptrdiff_t>(g_Figures.size()) ? 0 : 1;
}

std::string ReadAll(const std::string &path)
{
    std::string data;
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    ::fstat(fd, &st);
    data.resize(static_cast<std::size_t>(st.st_size));
    // Expects one read to return the whole file, as sized by fstat; anything shorter aborts.
    if (::read(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        std::abort();
    ::close(fd);
    return data;
}

double RunProgram(const std::vector<std::string> &args, std::string *output)
{
    int pipefd[2];
    if (::pipe(pipefd) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end, and the child's copy of the read
    // end is closed.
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
    // Reads until end of file, which comes once the child and every process it left holding the
    // write end have closed it; the parent's copy is closed just before.
    while ((n = ::read(pipefd[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The wall time covers spawning, the whole run and the wait.
    const double elapsed = Seconds(start, Clock::now());
    posix_spawn_file_actions_destroy(&actions);
    // A child that exits nonzero or dies by a signal ends the whole bench with status 1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(1);
    }
    if (output)
        *output = text;
    return elapsed;
}

double ProbeSeconds(const std::string &self, const char *probe, const std::string &file)
{
    std::string output;
    RunProgram({self, "--probe", probe, file}, &output);
    // stod reads only the leading number, so a probe that prints "SECONDS GAP" yields its seconds.
    return std::stod(output);
}

void ProbeFigure(const std::string &self, const char *name, const char *probe, const char *floorProbe,
                 const std::string &file, double goal)
{
    std::vector<double> measured, floor;
    // Product and floor alternate for 11 turns, so both meet the same state of the machine.
    for (int i = 0; i < 11; ++i) {
        measured.push_back(ProbeSeconds(self, probe, file));
        floor.push_back(ProbeSeconds(self, floorProbe, file));
    }
    Report(name, Typical(measured), Typical(floor), goal);
}

bool HasBenchDisplay(const char *figure)
{
    const char *display = std::getenv("QUORVANE_BENCH_DISPLAY");
    // An unset or empty variable both count as no display.
    if (display && *display)
        return true;
    std::printf("%s: not measured, no display (QUORVANE_BENCH_DISPLAY)\n", figure);
    return false;
}

}  // namespace bench
