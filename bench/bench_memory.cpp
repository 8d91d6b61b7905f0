/*
 * Finds what opening an archive adds to resident memory by running this program again for each
 * sample and reading back the peak it prints. The two measuring functions take a median for their
 * archive and one for an empty archive; the difference removes what the process needs anyway.
 * open_and_exit() is the child's side of the exchange. Every sample goes through the same report
 * file in the data directory, so samples must run one after another, with bench_paths() filled in
 * beforehand.
 */
#include "bench_memory.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_archives.hpp"
#include "bench_support.hpp"
#include "writer/archive_writer.hpp"
#include "writer/crafted_archives.hpp"

extern char** environ;

namespace vennick::dat::bench {
namespace {

constexpr int kRuns = 5;
constexpr std::size_t kRandomFiles = 20'000;

/// Peak resident KiB of this program run as `--measure-open=path`, as the
/// fresh process reports it (VmHWM: its own peak, whereas ru_maxrss would
/// count the parent's pages that a spawned child shares until it executes).
std::optional<double> peak_kib_of_open(const std::filesystem::path& path) {
  std::string self = bench_paths().self.string();
  std::string flag = std::string(kMeasureOpenFlag) + path.string();
  const std::filesystem::path report = bench_paths().data_dir / "open_peak.txt";
  char* argv[] = {self.data(), flag.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR alone is retried; the
  // report is read only after the child has exited.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::ifstream in(report);
  double kib = 0;
  // Extraction skips the leading blanks and stops at the unit: "   9700 kB" gives 9700.
  if (!(in >> kib)) return std::nullopt;
  return kib;
}

std::optional<double> median_peak_kib(const std::filesystem::path& path) {
  std::vector<double> peaks;
  for (int run = 0; run < kRuns; ++run) {
    const auto peak = peak_kib_of_open(path);
    if (!peak) return std::nullopt;
    peaks.push_back(*peak);
  }
  std::sort(peaks.begin(), peaks.end());
  // With five sorted peaks the index is 5 / 2 = 2, the middle one, so a single outlier does not
  // move the result.
  return peaks[peaks.size() / 2];
}

}  // namespace

int open_and_exit(const std::filesystem::path& path) {
  // A refused archive's open is measured too: the walk's peak is the same.
  { [[maybe_unused]] const auto db = DatDatabase::open(path); }
  // The database is closed by now, but VmHWM is a high-water mark and still includes the open.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) {
      std::printf("%s\n", line.substr(6).c_str());  // "   9700 kB": the number is read
      return 0;
    }
  }
  return 1;
}

OpenMemory open_bytes_per_entry() {
  OpenMemory figure;
  const std::filesystem::path archive = bench_paths().data_dir / kManyFileArchiveName;
  const std::filesystem::path empty = bench_paths().data_dir / "empty.dat";
  if (!std::filesystem::exists(empty)) testing::ArchiveBuilder().write(empty);
  // Opened in this process only for its entry count; the children open the archive themselves.
  const auto db = DatDatabase::open(archive);
  if (!db) return figure;
  const auto with_archive = median_peak_kib(archive);
  const auto with_empty = median_peak_kib(empty);
  if (!with_archive || !with_empty) return figure;
  figure.with_archive_kib = *with_archive;
  figure.with_empty_archive_kib = *with_empty;
  // KiB become bytes before the division: 9700 against 4700 KiB over 100,000 entries is 5000 *
  // 1024 / 100,000 = 51.2 bytes each.
  figure.bytes_per_entry = (*with_archive - *with_empty) * 1024 / static_cast<double>(db->files().size());
  return figure;
}

OpenAttackMemory open_peak_vs_archive() {
  OpenAttackMemory figure;
  const std::filesystem::path archive = bench_paths().data_dir / "shared-nodes.dat";
  const std::filesystem::path empty = bench_paths().data_dir / "empty.dat";
  if (!std::filesystem::exists(archive)) testing::archive_of_shared_nodes(100'000).write(archive);
  if (!std::filesystem::exists(empty)) testing::ArchiveBuilder().write(empty);
  const auto with_archive = median_peak_kib(archive);
  const auto with_empty = median_peak_kib(empty);
  if (!with_archive || !with_empty) return figure;
  const auto size = static_cast<double>(std::filesystem::file_size(archive));
  figure.archive_mib = size / (1 << 20);
  // Noise can put the archive's median below the empty one's; that counts as nothing added.
  figure.added_kib = std::max(0.0, *with_archive - *with_empty);
  figure.peak_vs_archive = figure.added_kib * 1024 / size;
  return figure;
}

}  // namespace vennick::dat::bench
