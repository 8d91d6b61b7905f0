#pragma once
/// The fields that differ between two versions of a record, by path:
///
///   id, unknown, ...                   a scalar: old -> new
///   textures, int_stat_filter, ...     a list: the elements added and removed
///   entries, language_data             a map of records: the keys added and
///                                      removed; the records under a key both
///                                      sides hold are compared field by field
///                                      as entries[3].banned_patterns, ...
///   bad                                a map of numbers: keys added, removed,
///                                      values changed
///
/// Lists are compared as multisets (an element present twice and once has
/// one removed); a list with the same elements in another order is reported
/// as reordered.

#include <vector>

#include "diff/diff_model.hpp"
#include "vennick/dat/bytes.hpp"
#include "vennick/dat/database.hpp"
#include "vennick/dat/record.hpp"

namespace vdat {

/// The differences between two records of the same type, in field order; maps
/// in ascending key order. Empty when the records are equal. The elements a
/// change lists refer to the records' lists: the changes must not outlive
/// the records.
std::vector<RecordChange> record_changes(const Record& old_record, const Record& new_record);

/// Parses both sides with the parser of `type` and compares them, keeping the
/// records with the changes; a side that fails to parse keeps its error and
/// nothing is compared.
RecordComparison compare_records(RecordType type, vennick::dat::ByteSpan old_bytes, vennick::dat::ByteSpan new_bytes);

/// Reads file `id` from both archives and compares its records: what a
/// RecordSource gives for a changed file, one pair of records at a time.
RecordComparison compare_stored_records(const vennick::dat::DatDatabase& old_db,
                                        const vennick::dat::DatDatabase& new_db, std::uint32_t id, RecordType type);

}  // namespace vdat
