#pragma once
/// Records as text for people: one field per line, ids in hex, lists and
/// maps one element per line (maps in ascending key order), strings quoted
/// with backslash escapes so that spaces and control characters show.
///
/// A walk over the same fields gives a search each value the text shows,
/// with its path, so that what `vdat grep` finds is what `vdat show` prints.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "output/text_sink.hpp"
#include "vennick/dat/record.hpp"

namespace vdat {

using vennick::dat::Record;

/// Writes the record's text as it goes.
void write_record_text(const Record& record, TextSink& out);

/// The same text as one string.
std::string record_to_text(const Record& record);

/// One value of a record as its text shows it. Counts and labels are not
/// values: they say nothing the values do not.
struct ShownValue {
  /// The field as the record's JSON names it, with list indexes and map keys
  /// in brackets: "id", "textures[2]", "entries[7].banned_patterns[0]"; a
  /// map element's key is "entries[7].key".
  std::string_view path;
  /// A number as the text writes it (ids in hex: "0x06000010"); a string
  /// as it is, neither quoted nor escaped (the text escapes it).
  std::string_view text;
  /// The number, for a field that is a u32.
  std::optional<std::uint32_t> u32;
};

/// Calls `visit` with every value of the record, in the order of its text,
/// without writing the text.
void for_each_shown_value(const Record& record, const std::function<void(const ShownValue&)>& visit);

}  // namespace vdat
