#pragma once
/// @file
/// Where each field of a record lies in its file's bytes: an optional
/// annotation of a parse (parse_record's overload that takes a FieldSink).
///
/// A path names a field as the record's JSON does, with list indexes and map
/// keys in brackets: "id", "textures[2]", "entries[7].banned_patterns[0]".
/// Bytes the record keeps no member for are named too: a list's or map's
/// count ("textures.count"), a map element's key ("entries[7].key"), a byte
/// the reader skips ("unused_byte"). A list or map element and a whole list
/// are reported as well as their parts, each part before the whole.

#include <cstdint>
#include <functional>
#include <string_view>

namespace vennick::dat {

/// One field read by a parser.
struct FieldSpan {
  std::string_view path;     ///< valid only during the call that receives it
  std::uint64_t offset = 0;  ///< from the first byte of the file
  std::uint64_t length = 0;  ///< bytes; 0 for a field whose read failed there
};

/// Receives every field of a parse, in the order the parser finishes them.
/// It must not throw: the parsers call it as a field's scope ends, from a
/// destructor, so an exception would end the process.
using FieldSink = std::function<void(const FieldSpan&)>;

}  // namespace vennick::dat
