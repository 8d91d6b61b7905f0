#pragma once
/// How file ids and id prefixes are written on the command line and printed.
///
/// An id is hex with a 0x prefix (0x0E00001E, 1 to 8 digits) or plain decimal
/// (234881054); decimal never reads as octal, so 010 is ten. A prefix selects
/// files by the top bits of their ids: one byte (0x15, the top 8 bits) or two
/// bytes (0x0E01, the top 16 bits). In hex the number of digits decides (1-2
/// or 3-4), in decimal the value (up to 255, or up to 65535).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vdat {

std::optional<std::uint32_t> parse_id(std::string_view text);

struct IdPrefix {
  std::uint32_t value = 0;
  unsigned shift = 24;  ///< 24 for a one-byte prefix, 16 for a two-byte one

  bool matches(std::uint32_t id) const { return (id >> shift) == value; }
};

std::optional<IdPrefix> parse_prefix(std::string_view text);

/// "0x0E00001E": the form every id is printed in.
std::string format_id(std::uint32_t id);

}  // namespace vdat
