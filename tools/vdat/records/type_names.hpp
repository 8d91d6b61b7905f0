#pragma once
/// The names a record type goes by on vdat's command line (--type) and in
/// the Python package's grep: each record type's, then "other" for files of
/// no record type.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdat {

/// The record type names --type takes, then "other".
std::vector<std::string> type_names();

/// The index of a --type value in type_names() (the last is "other"), case
/// ignored; nothing for a name of no type.
std::optional<std::size_t> type_index(std::string_view text);

/// Why `text` is no type name: "'Texture' is not a record type; did you
/// mean ...".
std::string not_a_type_name(std::string_view text);

}  // namespace vdat
