#pragma once
/// @file
/// TabooTable: the archive's banned words (file 0x0E00001E), entries keyed by
/// a u32, each holding a list of banned patterns.
///
/// Layout (little-endian, packed):
///
/// | off | size | field     | type and meaning                           |
/// |----:|------|-----------|--------------------------------------------|
/// | 0   | 4    | id        | u32, the record's own file id, not checked |
/// | 4   | 1    | (ignored) | one byte, read and dropped                 |
/// | 5   | 1    | (length)  | u8, number of entries that follow          |
/// | 6   | ...  | entries   | length x { u32 key, TabooTableEntry }      |
///
/// Note the order: the dropped byte comes before the count here, while the
/// NameFilterTable header has them the other way round.
///
/// TabooTableEntry (offsets from the entry's first byte, after its key):
///
/// | off | size | field           | type and meaning |
/// |----:|------|-----------------|------------------|
/// | 0   | 4    | unknown1        | u32 |
/// | 4   | 2    | unknown2        | u16 |
/// | 6   | 4    | (count)         | u32, number of patterns |
/// | 10  | ...  | banned_patterns | count strings, each a 7-bit length prefix (read_dotnet_string) and its bytes |
///
/// A repeated key keeps the entry read last. Anything after the last entry
/// is ignored. Errors come back bare, without context.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vennick/dat/bytes.hpp"
#include "vennick/dat/error.hpp"
#include "vennick/dat/reader.hpp"
#include "vennick/dat/record_fields.hpp"
#include "vennick/dat/string_limit.hpp"

namespace vennick::dat {

/// One entry of the banned words; the layout is in taboo_table.hpp.
struct TabooTableEntry {
  std::uint32_t unknown1 = 0;                ///< kept as read; its meaning is not known
  std::uint16_t unknown2 = 0;                ///< kept as read; its meaning is not known
  std::vector<std::string> banned_patterns;  ///< UTF-8

  /// Reads one entry (without its key) at the cursor.
  ///
  /// Fails, bare, with EndOfData when the bytes end within the entry or a
  /// count or length in it promises more than remains, and with Assertion
  /// when a pattern's length prefix runs past five bytes (read_dotnet_string)
  /// or the patterns are more than their bytes may hold (string_limit.hpp).
  static std::expected<TabooTableEntry, ReadError> read_internal(Reader& reader);

  /// Equal when every field is.
  bool operator==(const TabooTableEntry&) const = default;
};

/// The banned words (file 0x0E00001E); the layout is in taboo_table.hpp.
struct TabooTable {
  std::uint32_t id = 0;                                        ///< the record's own file id, as stored
  std::unordered_map<std::uint32_t, TabooTableEntry> entries;  ///< the entries by key

  /// Reads the table from the start of one file's bytes.
  ///
  /// Fails as TabooTableEntry::read_internal does (EndOfData or Assertion,
  /// bare), or with EndOfData when the bytes end outside an entry (in the
  /// id, the dropped byte, the count or a key). The entries' patterns
  /// together count against the limit of string_limit.hpp.
  static std::expected<TabooTable, ReadError> unpack(ByteSpan data);
  /// Reads the table at the cursor; fails as unpack() does.
  static std::expected<TabooTable, ReadError> read_internal(Reader& reader);

  /// Equal when every field is.
  bool operator==(const TabooTable&) const = default;
};

/// The fields of a TabooTableEntry, in file order.
template <>
struct FieldsOf<TabooTableEntry> {
  /// The struct as every surface names it (the Python class).
  static constexpr std::string_view name = "TabooTableEntry";
  /// One line: what the struct holds, for schemas and docstrings.
  static constexpr std::string_view summary = "one entry of the banned-word table";
  /// The fields, in file order.
  static constexpr auto fields = std::tuple{
      field("unknown1", &TabooTableEntry::unknown1, Notation::decimal, "kept as read; its meaning is not known"),
      field("unknown2", &TabooTableEntry::unknown2, Notation::decimal, "kept as read; its meaning is not known"),
      field("banned_patterns", &TabooTableEntry::banned_patterns, Notation::decimal, "the banned patterns, UTF-8"),
  };
};

/// The fields of a TabooTable, in file order.
template <>
struct FieldsOf<TabooTable> {
  /// The struct as every surface names it (the Python class).
  static constexpr std::string_view name = "TabooTable";
  /// One line: what the struct holds, for schemas and docstrings.
  static constexpr std::string_view summary = "the banned words (file 0x0E00001E), entries by key";
  /// The fields, in file order.
  static constexpr auto fields = std::tuple{
      field("id", &TabooTable::id, Notation::file_id, "the record's own file id, as stored"),
      field("entries", &TabooTable::entries, Notation::decimal, "the entries by key", TextLayout::one_line),
  };
};

}  // namespace vennick::dat
