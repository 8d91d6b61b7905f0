#pragma once
/// A comparison as one JSON object:
///
///   {"old": "OLD as given", "new": "NEW as given",
///    "header":     [{"field": "game_version", "old": 1, "new": 2, "text": "game_version 1 -> 2"},
///                   {"field": "version_string", "old": "v1", "new": "v2",
///                    "old_hex": "7631000000000000...", "new_hex": "7632000000000000...", "text": ...}],
///    "added":      [{"id": 1, "size": 10, "text": "10 bytes"}],
///    "removed":    [{"id": 2, "size": 10, "text": "10 bytes"}],
///    "changed":    [{"id": 3, "old_size": 10, "new_size": 12,
///                    "fields": ["timestamp"], "old": {"timestamp": 5}, "new": {"timestamp": 6},
///                    "text": "10 -> 12 bytes, timestamp 5 -> 6"}],
///    "metadata":   [{"id": 4, "fields": ["timestamp", "version"],
///                    "old": {"timestamp": 5, "version": 1}, "new": {"timestamp": 6, "version": 2},
///                    "text": "timestamp 5 -> 6, version 1 -> 2"}],
///    "unreadable": [{"id": 5, "side": "old", "error": "a block lies past the end of the archive file",
///                    "text": "old: a block lies past the end of the archive file"}],
///    "summary": {"added": 1, "removed": 1, "changed": 1, "metadata": 1, "unreadable": 1, "unchanged": 0}}
///
/// Ids are numbers, every array is in ascending id order, sizes are of the
/// expanded bytes. "header" lists the header fields that differ (see
/// header_changes); version_string is its bytes up to the first zero as
/// text, and all 16 in hex. A changed or metadata item's "fields" names the
/// entry fields that differ ([] when none), with their values on each side.
/// An unreadable item's side is "old", "new" or "both"; with "both", "error"
/// is the old side's error and "new_error" the new side's. With --records a
/// changed item of a parsed type also has "type", "record_changes",
/// "parse_errors" (one {"side", "error"} per side that does not parse; then
/// no field is compared) and "notes" (the lines the text output writes
/// beside the changes). Each header change, item and record change ends with
/// "text": what the text output writes for it after its mark (and id), in
/// the words of diff_notation. A record change is one of
///
///   {"path": "unknown", "old": -1, "new": 5}
///   {"path": "textures", "added": [...], "removed": [...], "reordered": false}
///   {"path": "bad", "added": [...], "removed": [...], "changed": [{"key": 9, "old": 1, "new": 2}]}

#include <string_view>

#include "diff/diff_output.hpp"
#include "records/record_json.hpp"

namespace vdat {

/// Writes the object as it goes, one difference at a time, in JsonStream's
/// layout and with a final newline.
void write_diff_json(const DiffReport& report, std::string_view old_archive, std::string_view new_archive,
                     const RecordSource& records, TextSink& out);

/// The same object as one value, for a caller that wants it whole.
Json diff_to_json(const DiffReport& report, std::string_view old_archive, std::string_view new_archive,
                  const RecordSource& records);

}  // namespace vdat
