#pragma once
/// @file
/// NameFilterTable: the character-name rules (file 0x0E000020), one block of
/// rule values per language, keyed by a u32 language key (1 is English).
///
/// Layout (little-endian, packed):
///
/// | off | size | field     | type and meaning                                |
/// |----:|------|-----------|-------------------------------------------------|
/// | 0   | 4    | id        | u32, the record's own file id, not checked       |
/// | 4   | 1    | (count)   | u8, number of language blocks that follow        |
/// | 5   | 1    | (ignored) | one byte, read and dropped                       |
/// | 6   | ...  | blocks    | count x { u32 key, NameFilterLanguageData }      |
///
/// Note the order: the count comes before the dropped byte here, while the
/// TabooTable header has them the other way round.
///
/// NameFilterLanguageData (offsets from the block's first byte, after its key):
///
/// | off  | size | field                                | type                       |
/// |-----:|------|--------------------------------------|----------------------------|
/// | 0    | 4    | maximum_same_characters_in_a_row     | u32                        |
/// | 4    | 4    | maximum_vowels_in_a_row              | u32                        |
/// | 8    | 4    | first_n_characters_must_have_a_vowel | u32                        |
/// | 12   | 4    | vowel_containing_substring_length    | u32                        |
/// | 16   | ...  | extra_allowed_characters             | UTF-16 string              |
/// | then | 4    | (group count)                        | u32                        |
/// | then | ...  | compound_letter_groups               | group count UTF-16 strings |
///
/// UTF-16 string: a packed u32 (1, 2 or 4 bytes, see read_compressed_u32)
/// giving the number of 16-bit code units, then the units, little-endian.
///
/// A repeated key keeps the block read last. Anything after the last block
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

/// The name rules of one language; the layout is in name_filter_table.hpp.
struct NameFilterLanguageData {
  std::uint32_t maximum_same_characters_in_a_row = 0;      ///< most repeats of one character in a row
  std::uint32_t maximum_vowels_in_a_row = 0;               ///< most vowels in a row
  std::uint32_t first_n_characters_must_have_a_vowel = 0;  ///< a vowel must appear among this many first characters
  std::uint32_t vowel_containing_substring_length = 0;     ///< every substring this long must hold a vowel
  std::string extra_allowed_characters;                    ///< UTF-8
  std::vector<std::string> compound_letter_groups;         ///< UTF-8, in file order

  /// Reads one language block (without its key) at the cursor.
  ///
  /// Fails only with EndOfData, bare: the bytes end within the block, or a
  /// count in it (of code units, of groups) promises more than remains; with
  /// Assertion when the groups are more than their bytes may hold
  /// (string_limit.hpp).
  static std::expected<NameFilterLanguageData, ReadError> read_internal(Reader& reader);

  /// Equal when every field is.
  bool operator==(const NameFilterLanguageData&) const = default;
};

/// The character-name rules (file 0x0E000020); the layout is in name_filter_table.hpp.
struct NameFilterTable {
  std::uint32_t id = 0;  ///< the record's own file id, as stored
  /// The rules by language key (1 is English).
  std::unordered_map<std::uint32_t, NameFilterLanguageData> language_data;

  /// Reads the table from the start of one file's bytes.
  ///
  /// Fails only with EndOfData, bare: the bytes end before the last language
  /// block does, or a count in one promises more than remains; with Assertion
  /// when the blocks' groups together go past the limit of string_limit.hpp.
  static std::expected<NameFilterTable, ReadError> unpack(ByteSpan data);
  /// Reads the table at the cursor; fails as unpack() does.
  static std::expected<NameFilterTable, ReadError> read_internal(Reader& reader);

  /// Equal when every field is.
  bool operator==(const NameFilterTable&) const = default;
};

/// Reads a packed-u32 count of UTF-16 code units and the units, and decodes
/// them to UTF-8; an unpaired surrogate becomes U+FFFD.
///
/// Fails only with EndOfData: the bytes end within the count, or the count
/// promises more units than remain (checked before anything is reserved).
std::expected<std::string, ReadError> read_unicode_string(Reader& reader);

/// The fields of a NameFilterLanguageData, in file order.
template <>
struct FieldsOf<NameFilterLanguageData> {
  /// The struct as every surface names it (the Python class).
  static constexpr std::string_view name = "NameFilterLanguageData";
  /// One line: what the struct holds, for schemas and docstrings.
  static constexpr std::string_view summary = "the character-name rules of one language";
  /// The fields, in file order.
  static constexpr auto fields = std::tuple{
      field("maximum_same_characters_in_a_row", &NameFilterLanguageData::maximum_same_characters_in_a_row,
            Notation::decimal, "most repeats of one character in a row"),
      field("maximum_vowels_in_a_row", &NameFilterLanguageData::maximum_vowels_in_a_row, Notation::decimal,
            "most vowels in a row"),
      field("first_n_characters_must_have_a_vowel", &NameFilterLanguageData::first_n_characters_must_have_a_vowel,
            Notation::decimal, "a vowel must appear among this many first characters"),
      field("vowel_containing_substring_length", &NameFilterLanguageData::vowel_containing_substring_length,
            Notation::decimal, "every substring this long must hold a vowel"),
      field("extra_allowed_characters", &NameFilterLanguageData::extra_allowed_characters, Notation::decimal,
            "characters allowed beyond letters, UTF-8"),
      field("compound_letter_groups", &NameFilterLanguageData::compound_letter_groups, Notation::decimal,
            "letter groups that count as one, UTF-8, in file order", TextLayout::one_line),
  };
};

/// The fields of a NameFilterTable, in file order.
template <>
struct FieldsOf<NameFilterTable> {
  /// The struct as every surface names it (the Python class).
  static constexpr std::string_view name = "NameFilterTable";
  /// One line: what the struct holds, for schemas and docstrings.
  static constexpr std::string_view summary =
      "the character-name rules (file 0x0E000020), by language key (1 is English)";
  /// The fields, in file order.
  static constexpr auto fields = std::tuple{
      field("id", &NameFilterTable::id, Notation::file_id, "the record's own file id, as stored"),
      field("language_data", &NameFilterTable::language_data, Notation::decimal, "the rules of each language, by key"),
  };
};

}  // namespace vennick::dat
