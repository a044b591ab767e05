// Load, save and generate at a million sites.

#include "BenchData.h"
#include "core/CodeGenerator.h"
#include "core/SiteList.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kSites = 1000000;

std::string FilePath()
{
    return "core_bench_sites.txt";
}

void BM_LoadFromFile(benchmark::State &state)
{
    // The file is written once, before timing, so each iteration measures loading alone; it is
    // removed afterwards.
    benchdata::MakeList(kSites).SaveToFile(FilePath());
    for (auto _ : state) {
        TSiteList list;
        list.LoadFromFile(FilePath());
        // Using the count keeps the load from being optimized away.
        benchmark::DoNotOptimize(list.Count());
    }
    std::remove(FilePath().c_str());
}
BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond);

void BM_SaveToFile(benchmark::State &state)
{
    const TSiteList list = benchdata::MakeList(kSites);
    // Every iteration overwrites the same file.
    for (auto _ : state)
        list.SaveToFile(FilePath());
    std::remove(FilePath().c_str());
}
BENCHMARK(BM_SaveToFile)->Unit(benchmark::kMillisecond);

void BM_GenerateCode(benchmark::State &state)
{
    const TSiteList list = benchdata::MakeList(kSites);
    for (auto _ : state) {
        TGeneratedCode code = GenerateCode(list);
        // Passing the buffer's address keeps the generated code observable, so generation cannot
        // be dropped.
        benchmark::DoNotOptimize(code.ScriptLines.Text().data());
    }
}
BENCHMARK(BM_GenerateCode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
