// The memory figure: peak resident memory of opening an archive and of
// fetching its largest file, printed beside the archive's size. The reader
// keeps the directory in memory and reads file bytes on demand, so both
// figures should stay far below the archive size.
//
//   scripts/memory-figure            generates a realistic 100,000-file
//                                    archive in a temporary directory and
//                                    measures it
//   scripts/memory-figure <archive>  measures the given archive
//
// Each figure is the ru_maxrss of a fresh process (this program run again
// with --measure), so nothing the generator or an earlier measurement held
// counts towards it.

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"
#include "vennick/dat/database.hpp"
#include "writer/archive_writer.hpp"

namespace vennick::dat {
namespace {

constexpr std::uint32_t kFileCount = 100000;

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

/// 100,000 files sized like a real archive's: most below 2 KiB, a quarter
/// of a few KiB, a few tens of KiB and a handful of large ones; about a fifth
/// compressed; ids spread over several record-type ranges.
void generate(const std::filesystem::path& path) {
  testing::ArchiveBuilder builder;
  builder.reserve(std::size_t{512} << 20);
  std::uint32_t state = 2024;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  const std::uint32_t id_bases[] = {0x01000000, 0x05000000, 0x06000000, 0x0D000000, 0x0E010000, 0x15000000};
  for (std::uint32_t i = 0; i < kFileCount; ++i) {
    const std::uint32_t roll = next() % 1000;
    std::size_t size = 0;
    if (roll < 700) {
      size = 64 + next() % 2000;
    } else if (roll < 960) {
      size = 2048 + next() % 8192;
    } else if (roll < 999) {
      size = 10240 + next() % 60000;
    } else {
      size = 200000 + next() % 800000;
    }
    if (i == kFileCount / 2) size = std::size_t{12} << 20;  // the largest file
    const bool compressed = next() % 5 == 0;
    const std::uint32_t id = id_bases[i % std::size(id_bases)] + i;
    builder.add_file(id, compressed ? testing::text_like_bytes(size, i) : testing::patterned_bytes(size, i),
                     {.compressed = compressed});
  }
  builder.write(path);
}

/// What one measuring process reports on its standard output.
int measure(std::string_view what, const std::filesystem::path& path) {
  if (what == "start") return 0;
  auto db = DatDatabase::open(path);
  if (!db) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), db.error().message().c_str());
    return 1;
  }
  if (what == "open") {
    std::printf("%zu files", db->files().size());
    return 0;
  }
  const DatFileEntry* largest = nullptr;  // by stored size
  for (const auto& [id, entry] : db->files()) {
    if (largest == nullptr || entry.size > largest->size) largest = &entry;
  }
  if (largest == nullptr) return 0;
  auto bytes = db->get_file(largest->id);
  if (!bytes) {
    std::fprintf(stderr, "cannot fetch 0x%08X: %s\n", largest->id, bytes.error().message().c_str());
    return 1;
  }
  std::printf("file 0x%08X, %.1f MiB stored, %.1f MiB returned", largest->id, mib(largest->size), mib(bytes->size()));
  return 0;
}

struct Figure {
  std::uint64_t peak_bytes = 0;
  std::string report;
};

/// Runs this program again as `--measure what path` and takes its peak RSS.
Figure run_measurement(std::string_view what, const std::filesystem::path& path) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    const std::string w(what);
    execl("/proc/self/exe", "memory_figure", "--measure", w.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  Figure figure;
  char buffer[512];
  ssize_t n = 0;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) figure.report.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(fmt::format("the '{}' measurement failed", what));
  }
  figure.peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // ru_maxrss is in KiB
  return figure;
}

int run(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--measure") return measure(argv[2], argv[3]);
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [archive]\n", argv[0]);
    return 2;
  }

  std::optional<testing::TempDir> dir;
  std::filesystem::path path;
  if (argc == 2) {
    path = argv[1];
  } else {
    dir.emplace();
    path = dir->file("realistic.dat");
    std::printf("generating a %u-file archive...\n", kFileCount);
    std::fflush(stdout);  // before fork, so the child does not print it again
    // In a child, so that the generator's memory is gone before measuring.
    const pid_t pid = fork();
    if (pid == 0) {
      try {
        generate(path);
        _exit(0);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot generate: %s\n", e.what());
        _exit(1);
      }
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }

  const std::uint64_t archive_size = std::filesystem::file_size(path);
  const Figure start = run_measurement("start", path);
  const Figure open = run_measurement("open", path);
  const Figure fetch = run_measurement("fetch", path);

  std::printf("archive: %s, %s, %.1f MiB\n", path.c_str(), open.report.c_str(), mib(archive_size));
  std::printf("peak resident memory (ru_maxrss of a fresh process each):\n");
  std::printf("  %-36s %8.1f MiB\n", "start-up, nothing opened", mib(start.peak_bytes));
  std::printf("  %-36s %8.1f MiB  (%.1f%% of the archive)\n", "open (header and directory)", mib(open.peak_bytes),
              100.0 * static_cast<double>(open.peak_bytes) / static_cast<double>(archive_size));
  std::printf("  %-36s %8.1f MiB  (%s)\n", "open, then fetch the largest file", mib(fetch.peak_bytes),
              fetch.report.c_str());
  return 0;
}

}  // namespace
}  // namespace vennick::dat

int main(int argc, char** argv) {
  try {
    return vennick::dat::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
