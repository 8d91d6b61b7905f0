#pragma once
/// A record's fields by path, found by walking the field descriptions
/// (vennick/dat/record_fields.hpp) rather than the record's whole JSON: a
/// path is written as a traced parse names it ("textures[2]",
/// "entries[7].banned_patterns[0]"; vennick/dat/field_span.hpp), a list's
/// index or a map's key in brackets.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_json.hpp"
#include "vennick/dat/record_type.hpp"

namespace vdat {

/// The value at `path` as the record's JSON holds it: a number, or a string
/// with its bytes that are not UTF-8 replaced; null for a list, a map or a
/// struct, which are shown by their parts; nothing when the path names no
/// member (a list's count, a map element's key, a byte the reader skips, an
/// index past the end).
std::optional<Json> field_value(const Record& record, std::string_view path);

/// The fields of the records of `type` whose numbers name files
/// (Notation::file_id), each index or key written "[]": {"id", "textures[]"}.
std::vector<std::string> file_id_paths(vennick::dat::RecordType type);

}  // namespace vdat
