#pragma once
/// @file
/// BadData: the archive's set of bad WCIDs (file 0x0E00001A), a packed hash
/// table from a u32 WCID to a u32 flag.
///
/// Layout (little-endian, packed):
///
/// | off | size      | field         | type and meaning                          |
/// |----:|-----------|---------------|-------------------------------------------|
/// | 0   | 4         | id            | u32, the record's own file id, not checked |
/// | 4   | 2         | (count)       | u16, number of pairs                      |
/// | 6   | 2         | (bucket size) | u16, read and dropped                     |
/// | 8   | 8 x count | pairs         | u32 key, then u32 value                   |
///
/// Bytes 4 onward are the packed hash table. A repeated key keeps the value
/// read last. Anything after the last pair is ignored. Errors come back bare,
/// without context.

#include <cstdint>
#include <expected>
#include <unordered_map>

#include "vennick/dat/bytes.hpp"
#include "vennick/dat/error.hpp"
#include "vennick/dat/reader.hpp"
#include "vennick/dat/record_fields.hpp"

namespace vennick::dat {

/// The set of bad WCIDs (file 0x0E00001A); the layout is in bad_data.hpp.
struct BadData {
  std::uint32_t id = 0;                                  ///< the record's own file id, as stored
  std::unordered_map<std::uint32_t, std::uint32_t> bad;  ///< flag value by WCID

  /// Reads the record from the start of one file's bytes.
  ///
  /// Fails only with EndOfData, bare: the bytes end before the id, the
  /// count, the bucket size or the last pair.
  static std::expected<BadData, ReadError> unpack(ByteSpan data);
  /// Reads the record at the cursor; fails as unpack() does.
  static std::expected<BadData, ReadError> read_internal(Reader& reader);

  /// Equal when every field is.
  bool operator==(const BadData&) const = default;
};

/// Reads a u16 count, a u16 bucket size (dropped), then count key/value pairs.
///
/// Fails only with EndOfData, bare, when the bytes end before the last pair.
std::expected<std::unordered_map<std::uint32_t, std::uint32_t>, ReadError> parse_packed_hash_table(Reader& reader);

/// The fields of a BadData, in file order.
template <>
struct FieldsOf<BadData> {
  /// The struct as every surface names it (the Python class).
  static constexpr std::string_view name = "BadData";
  /// One line: what the struct holds, for schemas and docstrings.
  static constexpr std::string_view summary = "the set of bad object ids (file 0x0E00001A): id -> flag";
  /// The fields, in file order.
  static constexpr auto fields = std::tuple{
      field("id", &BadData::id, Notation::file_id, "the record's own file id, as stored"),
      field("bad", &BadData::bad, Notation::decimal, "flag value by WCID"),
  };
};

}  // namespace vennick::dat
