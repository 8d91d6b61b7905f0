#pragma once
/// The memory figure of records whose counts are honest but huge
/// (tests/support/large_records.hpp): the peak resident memory of vdat
/// show and vdat diff on records of 16 MB, each above that of vdat --version,
/// over the expanded bytes the command reads (both records of a comparison).
/// The goal is at most 8: every command peaks at no more than 8 times the
/// expanded record plus 64 MiB.

#include <optional>
#include <string>
#include <vector>

namespace vennick::dat::bench {

struct RecordMemoryRow {
  std::string command;             ///< e.g. "show --fields, 16 MB of TabooTable patterns"
  std::optional<double> peak_mib;  ///< above vdat --version's
  double expanded_mib = 0;
};

struct RecordMemory {
  std::vector<RecordMemoryRow> rows;
  /// The most of any row: its peak over its expanded bytes.
  std::optional<double> peak_vs_expanded() const;
};

/// Writes the archives in a temporary directory and measures each command in
/// fresh processes. No rows when vdat is not built.
RecordMemory measure_record_memory();

}  // namespace vennick::dat::bench
