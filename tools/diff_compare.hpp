#pragma once
/// Compares two archives file by file: every id of either archive (under the
/// prefix) is classified as added, removed, changed, metadata, unchanged or
/// unreadable.
///
/// Each file of both archives is read once, with get_file (expanded when
/// compressed), on several threads. The ids are taken in chunks of
/// consecutive ids; each thread reads a chunk's files into its own reused
/// buffers and keeps only what differs, so no archive is ever held in
/// memory. The result is in ascending id order whatever the threads did.

#include <optional>

#include "diff_model.hpp"
#include "id_syntax.hpp"
#include "vennick/dat/database.hpp"

namespace vdat {

struct CompareOptions {
  std::optional<IdPrefix> prefix;  ///< only ids under it, on both sides
  bool records = false;            ///< compare the fields of changed records
  unsigned jobs = 0;               ///< threads that read; 0 = one per core
};

/// Throws only what the standard library throws (e.g. std::bad_alloc); a
/// file that cannot be read is a result (DiffClass::Unreadable).
DiffReport compare_archives(const vennick::dat::DatDatabase& old_db, const vennick::dat::DatDatabase& new_db,
                            const CompareOptions& options);

}  // namespace vdat
