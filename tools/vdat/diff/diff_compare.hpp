#pragma once
/// Compares two archives file by file: every id of either archive (under the
/// prefix) is classified as added, removed, changed, metadata, unchanged or
/// unreadable.
///
/// Classes are decided by the bytes get_whole_file returns (expanded when
/// compressed): a side whose stream does not expand to the size it declares
/// is unreadable. Two sides stored alike are the same file and are not
/// expanded, so a file that is equally short on both sides is unchanged
/// (vdat verify reports it). Each file of both archives is read once, on several threads,
/// in the order the old archive stores its files: a new version of an archive keeps most files where they were,
/// so both archives are read front to back. The two directories are first
/// merged into one list of pairs that carries where each side keeps its
/// file, so that no id is looked up again. Each thread takes a chunk of
/// neighbouring pairs at a time and reads the old side of a batch of them,
/// then the new side, into its own reused buffers, keeping only what
/// differs; no archive is ever held in memory. The two sides are compared as
/// stored first, and expanded only when that does not settle the class. The
/// differences are sorted by id at the end, so the result is the same for
/// any number of threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "diff/diff_model.hpp"
#include "vennick/dat/database.hpp"

namespace vdat {

struct CompareOptions {
  /// Only these ids (ascending), on both sides; every id when not given.
  std::optional<std::span<const std::uint32_t>> only;
  bool records = false;  ///< compare the fields of changed records
  unsigned jobs = 0;     ///< threads that read; 0 = one per core
};

/// How a comparison runs, beside what it compares.
struct CompareRun {
  /// Stop at the first difference found (the answer is then "different",
  /// and the report holds that difference, or the header's, and perhaps a
  /// few more that other threads found meanwhile).
  bool first_difference = false;
  /// Told the number of ids to compare, once, before any is.
  std::function<void(std::size_t)> total;
  /// Told, from any thread, of each number of ids compared.
  std::function<void(std::size_t)> progress;
};

/// The header fields that count are compared too, unless `only` is given.
/// Throws only what the standard library throws (e.g. std::bad_alloc); a
/// file that cannot be read is a result (DiffClass::Unreadable).
DiffReport compare_archives(const vennick::dat::DatDatabase& old_db, const vennick::dat::DatDatabase& new_db,
                            const CompareOptions& options, const CompareRun& run = {});

}  // namespace vdat
