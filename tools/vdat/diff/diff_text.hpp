#pragma once
/// A comparison as text for people: one line per id that is not unchanged,
/// in ascending id order, then the count of each class.
///
///   A 0x01000005  10 bytes                          added
///   D 0x01000006  10 bytes                          removed
///   M 0x0E00001E  120 -> 131 bytes  TabooTable      changed (type with --records)
///       entries[3].banned_patterns: added "x"; removed "y"
///   m 0x01000008  timestamp 5 -> 6, version 1 -> 2  metadata
///   ! 0x01000009  old: NotFound(16777225)           unreadable
///   summary: 1 added, 1 removed, 1 changed, 1 metadata, 1 unreadable, 7 unchanged
///
/// Record changes are listed under their file's line, one path per line;
/// archive text is quoted with backslash escapes, file ids are in hex.

#include <string>

#include "diff/diff_model.hpp"

namespace vdat {

std::string diff_to_text(const DiffReport& report);

/// "entries[3].banned_patterns: added "x"; removed "y"": one record change.
std::string record_change_text(const RecordChange& change);

}  // namespace vdat
