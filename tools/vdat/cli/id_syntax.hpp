#pragma once
/// How file ids and id prefixes are written on the command line and printed.
///
/// An id is hex with a 0x prefix (0x0E00001E) or plain decimal (234881054);
/// decimal never reads as octal, so 010 is ten. Either form must fit in 32
/// bits. A prefix selects files by the top bits of their ids and is always
/// hex: one byte (0x15, the top 8 bits) or two bytes (0x0E01, the top 16
/// bits), told apart by the number of digits (2 or 4). One or three digits
/// are refused rather than guessed at: 0x0E0 is more likely a typo for
/// 0x0E01 than the prefix 0x00E0.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vdat {

/// The id, or why the text is not one (a sentence naming the text).
std::expected<std::uint32_t, std::string> parse_id(std::string_view text);

struct IdPrefix {
  std::uint32_t value = 0;
  unsigned shift = 24;  ///< 24 for a one-byte prefix, 16 for a two-byte one

  bool matches(std::uint32_t id) const { return (id >> shift) == value; }
};

/// The prefix, or why the text is not one (a sentence naming the text).
std::expected<IdPrefix, std::string> parse_prefix(std::string_view text);

/// "0x0E00001E": the form every id is printed in.
std::string format_id(std::uint32_t id);

}  // namespace vdat
