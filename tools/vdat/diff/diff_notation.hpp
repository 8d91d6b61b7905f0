#pragma once
/// The words every rendering of a comparison uses for what it found: the
/// text output, the JSON's "text" members, the HTML page and the viewer
/// (which shows the JSON's texts) all take them from here, so that an id, a
/// flag word, a size or a record's text reads alike in each. File ids are
/// 0x%08X, bit_flags too (they read best as bits), other numbers decimal;
/// archive text is quoted and escaped as the console escapes it.

#include <string>
#include <vector>

#include "diff/diff_model.hpp"
#include "output/text_sink.hpp"

namespace vdat {

/// The mark of a class at the start of a text line: A, D, M, m or !.
char class_mark(DiffClass kind);

/// A record field's value: a file id in hex, another number in decimal, a
/// text quoted with backslash escapes.
std::string value_text(const FieldValue& value);

/// One entry field that differs: "bit_flags 0x00010000 -> 0x00000001",
/// "version 1 -> 5".
std::string entry_field_text(const FieldChange& field);

/// A header field that differs: "game_version 1 -> 2", or
/// `version_string "v1" -> "v2" (7631...00 -> 7632...00)`.
std::string header_change_text(const HeaderChange& change);

/// What is said of a file after its id:
///
///   10 bytes                                    added, removed
///   30 -> 31 bytes, timestamp 7 -> 8  TabooTable changed: sizes, entry fields, record type
///   bit_flags 0x00000000 -> 0x00000001          metadata
///   old: a block lies past the end of the archive file, new: ...   unreadable
std::string difference_text(const FileDifference& d);

/// What is said of a changed record beside its field changes: each side
/// that does not parse, or that no field differs though the bytes do.
std::vector<std::string> record_notes(const RecordComparison& records);

/// "entries[3].banned_patterns: added "x"; removed "y"": one record change,
/// written as it goes (a list that differs in every element makes a long line).
void write_record_change_text(const RecordChange& change, TextSink& out);

/// The same line as one string.
std::string record_change_text(const RecordChange& change);

}  // namespace vdat
