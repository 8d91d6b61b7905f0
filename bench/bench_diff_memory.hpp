#pragma once
/// The memory figures of vdat diff: its peak resident memory comparing pairs
/// of archives made for it, each run in a fresh process.
///
///   small pair       2,000 small files, a few of them changed: the constant
///   large pair       the same, plus one 64 MiB file changed (stored plain,
///                    then compressed): the peak above the small pair's,
///                    over the two largest compared files (128 MiB)
///   records pairs    20,000 records of one type, 10 changed or every one
///                    changed, under diff --records: the peak should not
///                    follow the number changed

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace vennick::dat::bench {

/// The flag under which this program, run again, runs the command after it
/// as a child and prints the child's peak resident KiB (ru_maxrss) and exit
/// status. This program, fresh, holds a few MiB, so the child's figure is
/// its own (a child spawned by the benchmark process would be charged with
/// the parent's pages until it executes).
inline constexpr std::string_view kMeasurePeakFlag = "--measure-peak";

/// Runs argv[2...] and prints "<peak KiB> <exit status>"; what the fresh
/// process of measure_diff_memory() runs.
int run_and_print_peak(int argc, char** argv);

/// The peak resident KiB of `vdat vdat_args...` in a fresh process (its
/// output thrown away), which must exit with `expected_status`; the median
/// of 3 runs, or nothing when a run fails. `dir` takes the child's report.
std::optional<double> median_vdat_peak_kib(const testing::TempDir& dir, const std::vector<std::string>& vdat_args,
                                           int expected_status);

struct DiffMemory {
  std::optional<double> small_pair_mib;
  std::optional<double> large_plain_mib;       ///< one 64 MiB file changed, stored plain
  std::optional<double> large_compressed_mib;  ///< the same file stored compressed
  double two_largest_mib = 0;                  ///< both sides of the large file, expanded
  std::optional<double> records_few_mib;       ///< diff --records, few records changed
  std::optional<double> records_many_mib;      ///< diff --records, every record changed
  std::size_t records = 0;
  std::size_t few_changed = 0;
};

/// Generates the pairs in a temporary directory and measures vdat diff on
/// each: the median of several fresh runs. Nothing when vdat is not built.
DiffMemory measure_diff_memory();

}  // namespace vennick::dat::bench
