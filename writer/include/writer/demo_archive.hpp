#pragma once
/// A synthetic archive that looks like a real one: thousands of files of
/// many types, a multi-level directory, some LRS-compressed entries, some
/// fragmented chains, and every record type the coverage check reads, with
/// plausible content that passes the check. Used by the demo tool, the
/// end-to-end tests and the benchmarks.
///
/// What it holds (top byte of the id: kind of file):
///
///   0x01 .. 0x0D  opaque files of assorted sizes, each starting with its own
///                 id; 0x05, 0x06 and 0x07 are the textures
///   0x15          RenderTexture records, each naming 1 to 4 of the textures
///   0x0E01xxxx    a few QualityFilter records with lists of stat ids
///   0x0E00001E    TabooTable: entries with non-empty banned patterns
///   0x0E000020    NameFilterTable: language 1 with the rule values 2, 3, 4
///                 and 5, no extra characters, letter groups th, ch, ph
///   0x0E00001A    BadData: a few hundred ids, every value 1
///   0x0E00xxxx,   a few other tables, not read by the check
///   0x0E02xxxx
///
/// The same options always give the same bytes.

#include <cstdint>

#include "vennick/dat/file_type/name_filter_table.hpp"
#include "writer/archive_writer.hpp"

namespace vennick::dat::testing {

struct DemoOptions {
  /// Number of files in the directory, the records included. At least 64.
  std::uint32_t file_count = 12'000;
  /// Approximate sum of the files' sizes before compression; the image is a
  /// little larger (block headers, partly filled blocks, the directory).
  std::uint64_t content_bytes = std::uint64_t{24} << 20;
  /// Seed of the generator that picks ids, sizes, contents and layouts.
  std::uint64_t seed = 0x5EED'0D47;
  /// Most entries per directory node (2 to 61); smaller values give deeper
  /// trees.
  std::uint32_t max_entries_per_node = 61;
};

/// A name-filter table with one language (1) whose rules every check
/// accepts: two repeated characters, three vowels in a row, a vowel in the
/// first four characters, and the letter groups "th", "ch" and "ph".
NameFilterTable plausible_name_filter_table();

/// Builds the demo archive in memory. Throws std::invalid_argument for a
/// file count below 64 or a node size outside 2 to 61.
ArchiveImage make_demo_archive(const DemoOptions& options = {});

}  // namespace vennick::dat::testing
