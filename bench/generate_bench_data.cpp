// vennick_dat_bench_data: writes the benchmarks' archives and LRS corpus into
// a data directory, each only when it is not there yet.
//
//   vennick_dat_bench_data DIR
//
// Each file is written under a temporary name and renamed when complete, so
// an interrupted run never leaves a file that looks finished.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include "bench_archives.hpp"
#include "lrs_corpus.hpp"

namespace {

namespace bench = vennick::dat::bench;
namespace fs = std::filesystem;

/// Runs `write` into a temporary file beside `target` unless `target` exists.
void generate(const fs::path& target, const std::function<std::string(const fs::path&)>& write) {
  if (fs::exists(target)) return;
  const auto start = std::chrono::steady_clock::now();
  const fs::path partial = fs::path(target).concat(".partial");
  const std::string what = write(partial);
  fs::rename(partial, target);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fmt::print(stderr, "generated {} ({}) in {:.1f} s\n", target.filename().string(), what, seconds);
}

std::string describe(const vennick::dat::testing::ArchiveImage& image) {
  return fmt::format("{:.1f} MiB, {} files", static_cast<double>(image.bytes.size()) / (1 << 20), image.files.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vennick_dat_bench_data DIR\n", stderr);
    return 2;
  }
  try {
    const fs::path dir = argv[1];
    fs::create_directories(dir);
    generate(dir / bench::kBulkArchiveName, [](const fs::path& path) {
      const auto image = bench::make_bulk_archive();
      image.write(path);
      return describe(image);
    });
    generate(dir / bench::kManyFileArchiveName, [](const fs::path& path) {
      const auto image = bench::make_many_file_archive();
      image.write(path);
      return describe(image);
    });
    generate(dir / bench::kChangedManyFileArchiveName, [&dir](const fs::path& path) {
      const auto image = bench::make_changed_copy(dir / bench::kManyFileArchiveName);
      image.write(path);
      return describe(image);
    });
    for (const bool colliding : {false, true}) {
      generate(dir / (colliding ? bench::kCollidingIdArchiveName : bench::kOrdinaryIdArchiveName),
               [colliding](const fs::path& path) {
                 const auto image = bench::make_id_archive(colliding);
                 image.write(path);
                 return describe(image);
               });
    }
    generate(dir / bench::kLrsCorpusName, [](const fs::path& path) {
      std::size_t files = 0;
      const vennick::dat::Bytes raw = bench::gather_machine_files(files);
      const bench::LrsCorpus corpus = bench::make_lrs_corpus(raw, files);
      bench::save_lrs_corpus(corpus, path);
      return fmt::format("{} MiB from {} files in {} chunks", corpus.raw_bytes >> 20, files, corpus.chunks.size());
    });
  } catch (const std::exception& e) {
    fmt::print(stderr, "vennick_dat_bench_data: {}\n", e.what());
    return 1;
  }
  return 0;
}
