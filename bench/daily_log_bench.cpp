// Cost of one daily-log line: the file is opened, appended and closed per
// call, so this is what a speech start or a result costs the calling thread.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "common/daily_log.h"

static void BM_DailyLogWriteLine(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "kova-bench-log";
    const kova::DailyLog log(kova::SystemSeconds, folder.string());
    const std::string message(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        benchmark::DoNotOptimize(log.WriteLine(message.c_str()));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_DailyLogWriteLine)->Arg(80)->Arg(1999);

BENCHMARK_MAIN();
