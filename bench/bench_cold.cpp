// A command-line run in a new process, as every vdat command is: `vdat info`
// on the many-file archive (start, open, walk the directory, read each
// compressed file's size prefix, print), beside `vdat --version`, which
// starts the same program and opens nothing.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_archives.hpp"
#include "bench_support.hpp"

namespace vennick::dat::bench {
namespace {

void vdat_run(benchmark::State& state, std::vector<std::string> args) {
  if (bench_paths().vdat_executable.empty()) return state.SkipWithError("vdat was not built beside the benchmarks");
  args.insert(args.begin(), bench_paths().vdat_executable.string());
  for (std::string& arg : args) {
    if (arg == "ARCHIVE") arg = (bench_paths().data_dir / kManyFileArchiveName).string();
  }
  const std::filesystem::path stderr_path = bench_paths().data_dir / "vdat.stderr";
  for (auto _ : state) {
    if (const std::string error = run_process(args, {}, stderr_path); !error.empty()) {
      return state.SkipWithError(error.c_str());
    }
  }
}

}  // namespace

void register_cold_benchmarks() {
  benchmark::RegisterBenchmark(std::string(names::kVdatInfo).c_str(), vdat_run,
                               std::vector<std::string>{"info", "ARCHIVE"})
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(std::string(names::kVdatVersion).c_str(), vdat_run,
                               std::vector<std::string>{"--version"})
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace vennick::dat::bench
