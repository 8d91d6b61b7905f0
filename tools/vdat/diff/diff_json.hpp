#pragma once
/// A comparison as one JSON object:
///
///   {"old": "OLD as given", "new": "NEW as given",
///    "added":      [{"id": 1, "size": 10}],
///    "removed":    [{"id": 2, "size": 10}],
///    "changed":    [{"id": 3, "old_size": 10, "new_size": 12}],
///    "metadata":   [{"id": 4, "fields": ["timestamp", "version"],
///                    "old": {"timestamp": 5, "version": 1}, "new": {"timestamp": 6, "version": 2}}],
///    "unreadable": [{"id": 5, "side": "old", "error": "<debug form>"}],
///    "summary": {"added": 1, "removed": 1, "changed": 1, "metadata": 1, "unreadable": 1, "unchanged": 0}}
///
/// Ids are numbers, every array is in ascending id order, sizes are of the
/// expanded bytes. An unreadable item's side is "old", "new" or "both"; with
/// "both", "error" is the old side's error and "new_error" the new side's.
/// With --records a changed item of a parsed type also has "type",
/// "record_changes" and "parse_errors" (one {"side", "error"} per side that
/// does not parse; then no field is compared). A record change is one of
///
///   {"path": "unknown", "old": -1, "new": 5}
///   {"path": "textures", "added": [...], "removed": [...], "reordered": false}
///   {"path": "bad", "added": [...], "removed": [...], "changed": [{"key": 9, "old": 1, "new": 2}]}

#include <string>

#include "diff/diff_model.hpp"
#include "records/record_json.hpp"

namespace vdat {

Json diff_to_json(const DiffReport& report, const std::string& old_archive, const std::string& new_archive);

}  // namespace vdat
