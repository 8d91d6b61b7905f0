// vdat diff of the many-file archive against its changed copy, as a user
// runs it (start, opening both archives, reading and comparing every file on
// every core, writing the differences to /dev/null), beside get_file of every
// file of both archives on one thread. Both count the same payload: the
// expanded bytes of every file of both archives.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_archives.hpp"
#include "bench_support.hpp"

namespace vennick::dat::bench {
namespace {

/// The expanded bytes of every file of both archives, read once.
std::expected<std::uint64_t, std::string> payload_of_both() {
  static const std::expected<std::uint64_t, std::string> payload = []() -> std::expected<std::uint64_t, std::string> {
    std::uint64_t total = 0;
    Bytes buffer;
    for (const std::string_view name : {kManyFileArchiveName, kChangedManyFileArchiveName}) {
      const auto db = shared_archive(name);
      if (!db) return std::unexpected(db.error());
      FileReader reader(**db);
      for (const std::uint32_t id : ids_in_storage_order(**db)) {
        const auto size = fetch_file(reader, id, buffer);
        if (!size) return std::unexpected(size.error().message());
        total += *size;
      }
    }
    return total;
  }();
  return payload;
}

/// Runs vdat diff, which exits with 1 when the archives differ; an empty
/// string when it does.
std::string run_vdat_diff(const std::string& executable, const std::filesystem::path& stderr_path) {
  return run_process({executable, "diff", (bench_paths().data_dir / kManyFileArchiveName).string(),
                      (bench_paths().data_dir / kChangedManyFileArchiveName).string()},
                     {}, stderr_path, 1);
}

void vdat_diff(benchmark::State& state) {
#ifdef VENNICK_BENCH_VDAT_EXECUTABLE
  const auto payload = payload_of_both();
  if (!payload) return state.SkipWithError(payload.error().c_str());
  // Beside the temporary files, not in the data directory, which may be shared
  // and is only read.
  const std::filesystem::path stderr_path = std::filesystem::temp_directory_path() / "vennick_dat_bench_diff.stderr";
  for (auto _ : state) {
    if (const std::string error = run_vdat_diff(VENNICK_BENCH_VDAT_EXECUTABLE, stderr_path); !error.empty()) {
      return state.SkipWithError(error.c_str());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(*payload) * state.iterations());
  state.counters["payload_MiB"] = static_cast<double>(*payload) / (1 << 20);
#else
  state.SkipWithError("built without vdat");
#endif
}

void get_file_both(benchmark::State& state) {
  std::vector<std::pair<const DatDatabase*, std::vector<std::uint32_t>>> archives;
  for (const std::string_view name : {kManyFileArchiveName, kChangedManyFileArchiveName}) {
    const auto db = shared_archive(name);
    if (!db) return state.SkipWithError(db.error().c_str());
    archives.emplace_back(*db, ids_in_storage_order(**db));
  }
  Bytes buffer;
  std::uint64_t payload = 0;
  for (auto _ : state) {
    payload = 0;
    for (const auto& [db, ids] : archives) {
      FileReader reader(*db);
      for (const std::uint32_t id : ids) {
        const auto size = fetch_file(reader, id, buffer);
        if (!size) return state.SkipWithError(size.error().message().c_str());
        payload += *size;
      }
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(payload) * state.iterations());
}

}  // namespace

void register_diff_benchmarks() {
  benchmark::RegisterBenchmark(std::string(names::kDiffVdat).c_str(), vdat_diff)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(std::string(names::kDiffBulkReads).c_str(), get_file_both)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace vennick::dat::bench
