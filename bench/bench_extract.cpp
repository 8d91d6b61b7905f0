// vdat extract of the many-file archive beside tar -xf of a tar of the same
// files, on the same disk (the data directory), each in a new process: into
// a fresh directory, and into one that already holds every file (so each
// name is replaced). The tar is made once from a vdat extract, so both hold
// the same 100,000 files under the same names.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench_archives.hpp"
#include "bench_support.hpp"

namespace vennick::dat::bench {
namespace {

std::filesystem::path tar_program() {
  for (const char* path : {"/usr/bin/tar", "/bin/tar"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

std::filesystem::path extracted_archive_path() { return bench_paths().data_dir / kManyFileArchiveName; }
std::filesystem::path tar_path() { return bench_paths().data_dir / "many_files_extracted.tar"; }
std::filesystem::path extract_stderr_path() { return bench_paths().data_dir / "extract.stderr"; }

/// The tar of the archive's files, made once; an error's text when it cannot be.
std::string make_tar() {
  if (std::filesystem::exists(tar_path())) return {};
  const auto source = bench_paths().data_dir / "extract_for_tar";
  std::filesystem::remove_all(source);
  if (auto error = run_process(
          {bench_paths().vdat_executable.string(), "extract", extracted_archive_path().string(), source.string()}, {},
          extract_stderr_path());
      !error.empty()) {
    return error;
  }
  const auto partial = tar_path().string() + ".partial";
  if (auto error =
          run_process({tar_program().string(), "-cf", partial, "-C", source.string(), "."}, {}, extract_stderr_path());
      !error.empty()) {
    return error;
  }
  std::filesystem::rename(partial, tar_path());
  std::filesystem::remove_all(source);
  return {};
}

enum class Target { Fresh, OverExisting };

/// The command that extracts everything into `directory`.
std::vector<std::string> extract_command(bool with_tar, const std::filesystem::path& directory) {
  if (with_tar) return {tar_program().string(), "-xf", tar_path().string(), "-C", directory.string()};
  return {bench_paths().vdat_executable.string(), "extract", extracted_archive_path().string(), directory.string()};
}

void extract(benchmark::State& state, bool with_tar, Target target) {
  if (bench_paths().vdat_executable.empty()) return state.SkipWithError("vdat was not built beside the benchmarks");
  if (tar_program().empty()) return state.SkipWithError("tar is not installed");
  if (const std::string error = make_tar(); !error.empty()) return state.SkipWithError(error.c_str());
  warm_page_cache(extracted_archive_path());
  warm_page_cache(tar_path());
  const auto directory = bench_paths().data_dir / (with_tar ? "extracted_by_tar" : "extracted_by_vdat");
  const std::vector<std::string> command = extract_command(with_tar, directory);
  const auto prepare = [&]() -> std::string {
    std::filesystem::remove_all(directory);
    std::filesystem::create_directory(directory);
    if (target == Target::Fresh) return {};
    return run_process(command, {}, extract_stderr_path());  // every name in place before the timed run
  };
  if (const std::string error = prepare(); !error.empty()) return state.SkipWithError(error.c_str());
  for (auto _ : state) {
    if (const std::string error = run_process(command, {}, extract_stderr_path()); !error.empty()) {
      return state.SkipWithError(error.c_str());
    }
    state.PauseTiming();
    if (target == Target::Fresh) {
      if (const std::string error = prepare(); !error.empty()) return state.SkipWithError(error.c_str());
    }
    state.ResumeTiming();
  }
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

}  // namespace

void register_extract_benchmarks() {
  const struct {
    std::string_view name;
    bool with_tar;
    Target target;
  } runs[] = {
      {names::kExtractVdat, false, Target::Fresh},
      {names::kExtractTar, true, Target::Fresh},
      {names::kExtractOverVdat, false, Target::OverExisting},
      {names::kExtractOverTar, true, Target::OverExisting},
  };
  for (const auto& run : runs) {
    benchmark::RegisterBenchmark(std::string(run.name).c_str(), extract, run.with_tar, run.target)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
}

}  // namespace vennick::dat::bench
