#pragma once
/// The memory figure: what opening an archive makes resident per entry.

#include <filesystem>
#include <optional>

namespace vennick::dat::bench {

/// The flag under which this program, run again, opens one archive and exits.
inline constexpr std::string_view kMeasureOpenFlag = "--measure-open=";

/// Opens the archive at `path` and returns the exit status: what the fresh
/// process of open_bytes_per_entry() runs.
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

}  // namespace vennick::dat::bench
