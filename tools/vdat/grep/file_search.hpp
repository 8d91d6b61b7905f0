#pragma once
/// What `vdat grep` looks for, and the search of one file for it: the code
/// that vdat grep and the Python package's grep share, so that both find the
/// same matches.

#include <bitset>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "grep/byte_pattern.hpp"
#include "grep/text_pattern.hpp"
#include "records/record_text.hpp"
#include "vennick/dat/error.hpp"
#include "vennick/dat/record_type.hpp"

namespace vdat {

/// One of a text PATTERN, bytes, or the id the records refer to, in the
/// files of some record types.
struct GrepSearch {
  std::optional<TextPattern> text;
  std::optional<BytePattern> bytes;
  std::optional<std::uint32_t> id;
  /// The types searched, one flag per index of type_names() (the last for
  /// files of no record type); none set: every type.
  std::bitset<vennick::dat::kRecordTypes.size() + 1> types;

  /// Whether file `file` is searched: of a type asked for, and of a record
  /// type unless bytes are searched (only bytes are found in other files).
  bool reads(std::uint32_t file) const;
};

/// One match in a file.
struct FileMatch {
  /// The value matched, for a text or id search; none for bytes.
  const ShownValue* value = nullptr;
  /// Where the match lies: in value->text, or in the file's expanded bytes.
  MatchSpan span;
};

/// A record that does not parse: the library's error, and vdat's sentence
/// for it ("file 0x0E010002 does not parse as QualityFilter: ...").
struct UnparsedRecord {
  vennick::dat::DatError error;
  std::string sentence;
};

/// Searches file `id`, whose expanded bytes are `bytes`, calling `found` for
/// each match in the order of the record's text (of the bytes) until it
/// returns false. A text or id search parses the record of the id's type;
/// a file of no record type has no text.
std::expected<void, UnparsedRecord> search_file(const GrepSearch& search, std::uint32_t id,
                                                std::span<const std::uint8_t> bytes,
                                                const std::function<bool(const FileMatch&)>& found);

}  // namespace vdat
