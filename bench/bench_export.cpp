// vdat export of the many-file archive to SQLite, in a fresh process each
// time, beside parsing every record of it into memory in this process (the
// archive opened, every file read whole, every record parsed and kept, on
// one thread): export_sqlite_vs_parse_all is the first over the second. The
// export's peak resident memory is measured once, in a fresh process
// (median_vdat_peak_kib), as the counter peak_mib.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bench_archives.hpp"
#include "bench_diff_memory.hpp"
#include "bench_support.hpp"
#include "support/temp_dir.hpp"
#include "vennick/dat/dat.hpp"

namespace vennick::dat::bench {
namespace {

std::filesystem::path export_archive_path() { return bench_paths().data_dir / kManyFileArchiveName; }
std::filesystem::path export_database_path() { return bench_paths().data_dir / "many_files.sqlite"; }
std::filesystem::path export_stderr_path() { return bench_paths().data_dir / "export.stderr"; }

std::vector<std::string> export_command() {
  return {bench_paths().vdat_executable.string(), "export", export_archive_path().string(), "-o",
          export_database_path().string()};
}

void vdat_export_sqlite(benchmark::State& state) {
  if (bench_paths().vdat_executable.empty()) return state.SkipWithError("vdat was not built beside the benchmarks");
  warm_page_cache(export_archive_path());
  for (auto _ : state) {
    if (const std::string error = run_process(export_command(), {}, export_stderr_path()); !error.empty()) {
      return state.SkipWithError(error.c_str());
    }
  }
  static std::optional<double> peak_kib;
  if (!peak_kib) {
    const testing::TempDir dir;
    peak_kib =
        median_vdat_peak_kib(dir, {"export", export_archive_path().string(), "-o", export_database_path().string()}, 0);
  }
  if (peak_kib) state.counters["peak_mib"] = *peak_kib / 1024;
  std::error_code ignored;
  std::filesystem::remove(export_database_path(), ignored);
}

void parse_every_record_into_memory(benchmark::State& state) {
  warm_page_cache(export_archive_path());
  std::size_t records = 0;
  for (auto _ : state) {
    auto db = DatDatabase::open(export_archive_path());
    if (!db) return state.SkipWithError(db.error().message().c_str());
    FileReader reader(*db);
    std::vector<Record> parsed;
    Bytes bytes;
    for (const auto& [id, entry] : db->files()) {
      if (!reader.get_whole_file_into(id, bytes)) return state.SkipWithError("a file cannot be read whole");
      const auto type = record_type_of(id);
      if (!type) continue;
      auto record = parse_record(*type, bytes);
      if (!record) return state.SkipWithError("a record does not parse");
      parsed.push_back(std::move(*record));
    }
    records = parsed.size();
    benchmark::DoNotOptimize(parsed.data());
  }
  state.counters["records"] = static_cast<double>(records);
}

}  // namespace

void register_export_benchmarks() {
  benchmark::RegisterBenchmark(std::string(names::kExportSqlite).c_str(), vdat_export_sqlite)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark(std::string(names::kParseAll).c_str(), parse_every_record_into_memory)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
}

}  // namespace vennick::dat::bench
