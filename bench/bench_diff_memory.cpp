/*
 * Builds pairs of archives in a temporary directory and takes the peak resident memory of vdat
 * diff on each. The reading passes through two processes: median_vdat_peak_kib starts this program
 * again under kMeasurePeakFlag, and that copy, in run_and_print_peak, starts vdat, waits for it
 * and prints one line, which the first process parses from a report file. A failed run comes back
 * as an empty optional, so its figure stays empty and the next pair is still measured. An
 * exception ends the measuring but keeps the peaks already stored.
 */
#include "bench_diff_memory.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "support/temp_dir.hpp"
#include "writer/archive_writer.hpp"
#include "writer/record_writer.hpp"

extern char** environ;

namespace vennick::dat::bench {
namespace {

// Odd, so the middle of the sorted peaks is the median itself: index 3 / 2 = 1 of 0 to 2.
constexpr int kRuns = 3;
constexpr std::uint32_t kSmallFiles = 2'000;
constexpr std::uint32_t kChangeEvery = 100;  ///< small files: one in this many is rewritten
constexpr std::size_t kLargeFileBytes = std::size_t{64} << 20;
constexpr std::uint32_t kLargeFileId = 0x06100000;
constexpr std::uint32_t kRecords = 20'000;
constexpr std::uint32_t kFewChanged = 10;
constexpr std::size_t kTexturesPerRecord = 32;
constexpr int kExitDifferent = 1;  ///< vdat diff's status when the archives differ

double mib_of_kib(double kib) { return kib / 1024; }

/// Waits for `pid`; its exit status, or nothing when it did not exit.
std::optional<int> exit_status_of(pid_t pid, rusage* usage) {
  int status = 0;
  // A signal handled during the wait makes wait4 fail with EINTR while the child still runs, so
  // the wait is repeated; any other error gives up.
  while (wait4(pid, &status, 0, usage) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

/// The small files of both sides; the new side has one in kChangeEvery rewritten.
void add_small_files(testing::ArchiveBuilder& builder, bool new_side) {
  for (std::uint32_t i = 0; i < kSmallFiles; ++i) {
    // Sizes run from 256 to 4351 bytes; file 43 gets 256 + 4171 % 4096 = 331. The size depends on
    // the index alone, so a rewritten file keeps its length and differs only in content.
    const std::size_t size = 256 + (i * 97) % 4096;
    // Adding 1,000,000 puts the seed beyond every index in use, so a rewritten file shares its
    // seed with no other small file. With 2,000 files, indexes 0, 100, ... 1900 change, 20 in all.
    const std::uint32_t seed = new_side && i % kChangeEvery == 0 ? i + 1'000'000 : i;
    builder.add_file(0x06000000 + i, testing::patterned_bytes(size, seed));
  }
}

enum class LargeFile : std::uint8_t { None, Plain, Compressed };

void write_pair_side(const std::filesystem::path& path, LargeFile large, bool new_side) {
  testing::ArchiveBuilder builder;
  // The extra 16 MiB covers the small files, which hold under 9 MB together.
  builder.reserve((large == LargeFile::None ? 0 : kLargeFileBytes) + (std::size_t{16} << 20));
  add_small_files(builder, new_side);
  const std::uint32_t seed = new_side ? 2 : 1;
  if (large == LargeFile::Plain) builder.add_file(kLargeFileId, testing::patterned_bytes(kLargeFileBytes, seed));
  if (large == LargeFile::Compressed) {
    builder.add_file(kLargeFileId, testing::text_like_bytes(kLargeFileBytes, seed), {.compressed = true});
  }
  builder.write(path);
}

/// kRecords render textures; on the new side the first `changed` have
/// another first texture.
void write_records_side(const std::filesystem::path& path, std::uint32_t changed) {
  testing::ArchiveBuilder builder;
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    RenderTexture record{0x15000000 + i, 7, 1, std::vector<std::uint32_t>(kTexturesPerRecord, 0x06000000 + i)};
    // The replacement ids start at 0x06800000, far above the last original one (0x06000000 +
    // 19,999), so a changed record always differs from its old side.
    if (i < changed) record.textures.front() = 0x06800000 + i;
    builder.add_file(record.id, testing::encode(record));
  }
  builder.write(path);
}

/// The peak resident KiB of `vdat diff args...` in a fresh process, which
/// must exit with status 1 (the archives differ); the median of kRuns runs.
std::optional<double> median_peak_kib(const testing::TempDir& dir, const std::vector<std::string>& diff_args) {
  std::vector<std::string> args = {"diff"};
  args.insert(args.end(), diff_args.begin(), diff_args.end());
  return median_vdat_peak_kib(dir, args, kExitDifferent);
}

/// Generates the pairs and fills the peaks of `figure`; throws what the
/// writer throws (e.g. no room in the temporary directory).
void measure_into(DiffMemory& figure) {
  const testing::TempDir dir;
  const auto path = [&dir](std::string_view name) { return dir.file(name).string(); };

  write_pair_side(path("small_old.dat"), LargeFile::None, false);
  write_pair_side(path("small_new.dat"), LargeFile::None, true);
  figure.small_pair_mib = median_peak_kib(dir, {path("small_old.dat"), path("small_new.dat")}).transform(mib_of_kib);

  // One large pair on disk at a time: 256 MiB of archives would be a lot
  // for a small temporary directory.
  for (const LargeFile large : {LargeFile::Plain, LargeFile::Compressed}) {
    // The same two names serve both rounds, so the compressed pair replaces the plain one.
    write_pair_side(path("large_old.dat"), large, false);
    write_pair_side(path("large_new.dat"), large, true);
    const auto peak = median_peak_kib(dir, {path("large_old.dat"), path("large_new.dat")}).transform(mib_of_kib);
    (large == LargeFile::Plain ? figure.large_plain_mib : figure.large_compressed_mib) = peak;
  }
  std::filesystem::remove(path("large_old.dat"));
  std::filesystem::remove(path("large_new.dat"));

  // One old side serves both comparisons, so the two peaks differ only through the number of
  // changed records.
  write_records_side(path("records_old.dat"), 0);
  write_records_side(path("records_few.dat"), kFewChanged);
  write_records_side(path("records_many.dat"), kRecords);
  figure.records_few_mib =
      median_peak_kib(dir, {path("records_old.dat"), path("records_few.dat"), "--records"}).transform(mib_of_kib);
  figure.records_many_mib =
      median_peak_kib(dir, {path("records_old.dat"), path("records_many.dat"), "--records"}).transform(mib_of_kib);
}

}  // namespace

std::optional<double> median_vdat_peak_kib(const testing::TempDir& dir, const std::vector<std::string>& vdat_args,
                                           int expected_status) {
  const std::filesystem::path report = dir.file("peak.txt");
  // run_and_print_peak relies on this order: the flag is its argv[1], the program to measure its
  // argv[2], and the rest go to that program.
  std::vector<std::string> args = {bench_paths().self.string(), std::string(kMeasurePeakFlag),
                                   bench_paths().vdat_executable.string()};
  args.insert(args.end(), vdat_args.begin(), vdat_args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings inside args, so args must not grow or change until the last
  // spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<double> peaks;
  for (int run = 0; run < kRuns; ++run) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC empties the report before each run, so a peak from an earlier run can't be read
    // again.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The spawn result is tested first because pid is still 0 after a failure, and wait4 on 0
    // would wait for any child in the process group. An empty status also compares unequal to 0.
    if (spawned != 0 || exit_status_of(pid, nullptr) != 0) return std::nullopt;
    std::ifstream in(report);
    double kib = 0;
    int status = -1;
    if (!(in >> kib >> status) || status != expected_status) return std::nullopt;
    peaks.push_back(kib);
  }
  std::sort(peaks.begin(), peaks.end());
  return peaks[peaks.size() / 2];
}

int run_and_print_peak(int argc, char** argv) {
  if (argc < 3) return 2;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // This process's own standard output is the report, which the child would inherit; sending the
  // child's elsewhere leaves the printed line alone in it.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // argv ends with a null pointer, so argv + 2 is already a complete argument list. posix_spawn
  // does not search PATH, so argv[2] must be a path.
  const int spawned = posix_spawn(&pid, argv[2], &actions, nullptr, argv + 2, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 1;
  rusage usage{};
  const auto status = exit_status_of(pid, &usage);
  if (!status) return 1;
  std::printf("%ld %d\n", usage.ru_maxrss, *status);  // ru_maxrss is in KiB
  // Success here means the measurement worked; the command's own status is in the printed line,
  // for the caller to compare with the one it expects.
  return 0;
}

DiffMemory measure_diff_memory() {
  DiffMemory figure;
  figure.two_largest_mib = 2.0 * static_cast<double>(kLargeFileBytes) / (1 << 20);
  figure.records = kRecords;
  figure.few_changed = kFewChanged;
  // The sizes and counts above are filled in even when no peak can be measured.
  if (bench_paths().vdat_executable.empty()) return figure;
  try {
    measure_into(figure);
  } catch (const std::exception& e) {  // the figures stay n/a
    std::fprintf(stderr, "vennick_dat_bench: cannot measure vdat diff's memory: %s\n", e.what());
  }
  return figure;
}

}  // namespace vennick::dat::bench
