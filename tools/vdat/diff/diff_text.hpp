#pragma once
/// A comparison as text for people: nothing when the archives are the same;
/// else the header fields that differ, then one line per id that is not
/// unchanged, in ascending id order, then the count of each class.
///
///   H game_version 1 -> 2                                 a header field
///   H version_string "v1" -> "v2" (7631...00 -> 7632...00)
///   A 0x01000005  10 bytes                                added
///   D 0x01000006  10 bytes                                removed
///   M 0x0E00001E  120 -> 131 bytes  TabooTable            changed (type with --records)
///       entries[3].banned_patterns: added "x"; removed "y"
///   M 0x01000007  30 -> 31 bytes, timestamp 5 -> 6        changed, and entry fields
///   m 0x01000008  timestamp 5 -> 6, version 1 -> 2        metadata
///   ! 0x01000009  old: a block lies past the end of the archive file   unreadable
///   summary: 1 added, 1 removed, 2 changed, 1 metadata, 1 unreadable, 7 unchanged
///
/// Record changes are listed under their file's line, one path per line.
/// Every line's words come from diff_notation, as the other renderings'.

#include "diff/diff_output.hpp"

namespace vdat {

void write_diff_text(const DiffReport& report, const RecordSource& records, TextSink& out);

/// --name-only: the id of each file that differs, one a line, ascending.
void write_diff_names(const DiffReport& report, TextSink& out);

/// --stat: how many files of each record type (the files of other ids
/// together) fall in each class, the header fields that differ, and the
/// summary line. Nothing when the archives are the same.
void write_diff_stat(const DiffReport& report, TextSink& out);

}  // namespace vdat
