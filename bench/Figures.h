#pragma once

// The figures of bench/run: each measures the product against the best this
// machine does for the same work, in the same run, and prints one line:
//   ratio NAME VALUE goal<=GOAL
// This header holds what every figure shares (Harness.cpp) and the figures
// of each family, one file each; figures.cpp runs those asked for.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to);

// What a run typically costs when the machine does not interfere: the
// lower quartile of the runs.
double Typical(std::vector<double> values);
// The middle value, for memory, which is the same from run to run.
double Median(std::vector<double> values);

// Times body `repeats` times and returns the typical time in seconds. If body
// returns a positive value, that is taken as its own measured time.
double Measure(int repeats, const std::function<double()> &body);

// Each figure's goal: the most it may be, as a ratio to its floor (memory:
// to the list file's size; Create's memory: to the generated code's size).
constexpr struct {
    double load = 1.3, save = 1.2, generate = 1.3, guiLoad = 1.2, guiCreate = 2.0, startup = 1.2, memory = 1.5,
           copy = 1.2, copyGap = 1.2, create = 2.0, createAgainGap = 2.0, createMemory = 4.0;
} kGoals;

// Prints a timed figure as the ratio of measured to floor, and records it.
void Report(const char *name, double measured, double floor, double goal);
// Records a figure that printed its own line.
void Record(const char *name, double ratio, double goal);
// Prints how many figures met their goals and names those that did not;
// returns the exit status (0: all within their goals).
int Summary();

std::string ReadAll(const std::string &path);

// ---- Whole processes (Harness.cpp) ----------------------------------------

// Runs a program to its end; returns the wall time and its standard output.
// A program that fails ends the run.
double RunProgram(const std::vector<std::string> &args, std::string *output = nullptr);

// Each run of a probe is a fresh process (this program with --probe NAME
// FILE), so that the figure and its floor start from the same state of
// memory; on this machine the first touch of fresh memory costs more than
// the work itself. The probe's seconds, which it prints.
double ProbeSeconds(const std::string &self, const char *probe, const std::string &file);

// A figure of two probes that print their seconds, taking turns.
void ProbeFigure(const std::string &self, const char *name, const char *probe, const char *floorProbe,
                 const std::string &file, double goal);

// Whether bench/run gave a display of its own (QUORVANE_BENCH_DISPLAY) for
// the figures that need one; says so when it did not.
bool HasBenchDisplay(const char *figure);

// ---- The core: load, save, generate (CoreFigures.cpp) ----------------------

double LoadOnce(const std::string &file);
double LoadFloorOnce(const std::string &file);
void SaveFigure(const std::string &file, const std::string &folder);
void GenerateFigure(const std::string &file);

// ---- "Load List" through the window (GuiLoadFigure.cpp) --------------------

double GuiLoadOnce(const std::string &file);

// ---- Copying the code (CopyFigures.cpp) -------------------------------------

// The probes print "SECONDS GAP".
void CopyProbe(const std::string &file);
void CopyFloorProbe(const std::string &file);
void CopyFigure(const std::string &self, const std::string &file);

// ---- "Create" (CreateFigures.cpp) --------------------------------------------

double CreateFloorOnce(const std::string &file);
// Loads and creates in the windows, prints the run and ends the process.
[[noreturn]] void CreateProbe(const std::string &file);
void GuiCreateFigure(const std::string &self, const std::string &file);
void CreateFigure(const std::string &self, const std::string &file);

// ---- The whole program: start-up and memory (ProgramFigures.cpp) -----------

void StartupFigure(const std::string &binDir);
void MemoryFigure(const std::string &binDir, const std::string &file);

}  // namespace bench
