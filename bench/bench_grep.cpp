// vdat grep over the many-file archive as a user runs it (start, opening,
// reading and searching on every core, the matches to /dev/null), beside
// get_file_into of every file of the archive on one thread: the bulk read.
// The text search reads the records only, the byte search every file.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_archives.hpp"
#include "bench_support.hpp"

namespace vennick::dat::bench {
namespace {

/// Runs vdat grep with `args` after the archive; it exits with 0 when
/// something is found, as every search here finds something.
void vdat_grep(benchmark::State& state, const std::vector<std::string>& args) {
  if (bench_paths().vdat_executable.empty()) return state.SkipWithError("built without vdat");
  const std::filesystem::path stderr_path = std::filesystem::temp_directory_path() / "vennick_dat_bench_grep.stderr";
  std::vector<std::string> command{bench_paths().vdat_executable.string(), "grep"};
  command.insert(command.end(), args.begin(), args.end());
  command.push_back((bench_paths().data_dir / kManyFileArchiveName).string());
  for (auto _ : state) {
    if (const std::string error = run_process(command, {}, stderr_path); !error.empty()) {
      return state.SkipWithError(error.c_str());
    }
  }
}

void bulk_read(benchmark::State& state) {
  const auto db = shared_archive(kManyFileArchiveName);
  if (!db) return state.SkipWithError(db.error().c_str());
  const std::vector<std::uint32_t> ids = ids_in_storage_order(**db);
  Bytes buffer;
  std::uint64_t payload = 0;
  for (auto _ : state) {
    payload = 0;
    FileReader reader(**db);
    for (const std::uint32_t id : ids) {
      const auto size = fetch_file(reader, id, buffer);
      if (!size) return state.SkipWithError(size.error().message().c_str());
      payload += *size;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["payload_MiB"] = static_cast<double>(payload) / (1 << 20);
}

}  // namespace

void register_grep_benchmarks() {
  // A texture id: a regular expression that every RenderTexture's text
  // offers many places to try, and matches some.
  benchmark::RegisterBenchmark(std::string(names::kGrepText).c_str(), vdat_grep,
                               std::vector<std::string>{"0x06[0-9A-F]{5}1"})
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  // The NameFilterTable's id as it is stored (little-endian): found at least
  // at the start of its record, after a read of every file.
  benchmark::RegisterBenchmark(std::string(names::kGrepBytes).c_str(), vdat_grep,
                               std::vector<std::string>{"--bytes", "2000000e"})
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(std::string(names::kGrepBulkRead).c_str(), bulk_read)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace vennick::dat::bench
