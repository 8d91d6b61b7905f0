#pragma once
/// The memory figure: what opening an archive makes resident per entry.

#include <filesystem>
#include <optional>

namespace vennick::dat::bench {

/// The flag under which this program, run again, opens one archive and exits.
inline constexpr std::string_view kMeasureOpenFlag = "--measure-open=";

/// Opens the archive at `path`, prints the process's peak resident KiB
/// whether the open succeeded or not, and returns the exit status: what the
/// fresh process of open_bytes_per_entry() and open_peak_vs_archive() runs.
int open_and_exit(const std::filesystem::path& path);

/// What opening an archive adds to a fresh process's resident memory,
/// per entry: the peak resident set of this program opening the many-file
/// archive, less that of the same program opening an empty archive, over the
/// entries. The median of several runs of each.
struct OpenMemory {
  std::optional<double> bytes_per_entry;
  double with_archive_kib = 0;
  double with_empty_archive_kib = 0;
};
OpenMemory open_bytes_per_entry();

/// What opening an archive whose directory nodes share their bytes (6.6 MB,
/// 100,000 leaves 45 bytes apart; crafted_archives.hpp) adds to a fresh
/// process's peak resident memory, over the archive's size: the peak of this
/// program opening it, less that of opening an empty archive. Keeping every
/// node's entries would make it about 30.
struct OpenAttackMemory {
  std::optional<double> peak_vs_archive;
  double archive_mib = 0;
  double added_kib = 0;
};
OpenAttackMemory open_peak_vs_archive();

}  // namespace vennick::dat::bench
