// The check executable end to end on the many-file archive (start, open,
// five sections, table, exit), wall time; beside the same executable started
// with a filter that runs no case, which is the cost of starting the process
// and its test runner.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_archives.hpp"
#include "bench_support.hpp"

namespace vennick::dat::bench {
namespace {

constexpr std::string_view kArchiveVariable = "VENNICK_PORTAL_DAT";

/// Runs the check with the archive variable set, its standard error kept in
/// `stderr_path`. Returns an empty string on exit status 0, else what went wrong.
std::string run_check(const std::vector<std::string>& extra_args, const std::filesystem::path& stderr_path) {
  std::vector<std::string> args = {bench_paths().check_executable.string()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  const std::string archive = (bench_paths().data_dir / kManyFileArchiveName).string();
  return run_process(args, {{std::string(kArchiveVariable), archive}}, stderr_path);
}

void check_run(benchmark::State& state, std::vector<std::string> extra_args) {
  if (bench_paths().check_executable.empty()) return state.SkipWithError("no check executable given (--check=PATH)");
  const std::filesystem::path stderr_path = bench_paths().data_dir / "check.stderr";
  for (auto _ : state) {
    if (const std::string error = run_check(extra_args, stderr_path); !error.empty()) {
      return state.SkipWithError(error.c_str());
    }
  }
}

}  // namespace

void register_check_benchmarks() {
  benchmark::RegisterBenchmark(std::string(names::kCheck).c_str(), check_run, std::vector<std::string>{})
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(std::string(names::kCheckFloor).c_str(), check_run,
                               std::vector<std::string>{"--gtest_filter=-*"})
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace vennick::dat::bench
