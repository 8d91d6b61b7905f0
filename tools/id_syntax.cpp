/*
 * Turns command-line text into ids and prefixes, and ids back into text. Both parsers go through
 * parse_number, which also hands back the hex digit count that parse_prefix needs to tell one byte
 * from two.
 */
#include "id_syntax.hpp"

#include <fmt/format.h>

#include <charconv>

namespace vdat {
namespace {

struct Number {
  std::uint64_t value = 0;
  std::size_t hex_digits = 0;  ///< 0 for a decimal number
};

/// Reads the whole text as 0x-hex (up to 8 digits) or decimal (up to u32).
std::optional<Number> parse_number(std::string_view text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string_view digits = hex ? text.substr(2) : text;
  if (digits.empty() || (hex && digits.size() > 8)) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
  // from_chars stops at the first character it cannot use, so the end test refuses trailing text
  // such as 12ab and a bare 0x; a decimal beyond 32 bits sets the error.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return Number{value, hex ? digits.size() : 0};
}

}  // namespace

std::optional<std::uint32_t> parse_id(std::string_view text) {
  const auto number = parse_number(text);
  if (!number) return std::nullopt;
  return static_cast<std::uint32_t>(number->value);
}

std::optional<IdPrefix> parse_prefix(std::string_view text) {
  const auto number = parse_number(text);
  if (!number) return std::nullopt;
  const auto value = static_cast<std::uint32_t>(number->value);
  const bool one_byte = number->hex_digits != 0 ? number->hex_digits <= 2 : value <= 0xFF;
  const bool two_bytes = number->hex_digits != 0 ? number->hex_digits <= 4 : value <= 0xFFFF;
  // One byte is tested first because it also satisfies two_bytes. 0x15 gives {0x15, 24}, 0x0015
  // gives {0x15, 16}, and decimal 256 gives {0x100, 16}.
  if (one_byte) return IdPrefix{value, 24};
  if (two_bytes) return IdPrefix{value, 16};
  return std::nullopt;
}

std::string format_id(std::uint32_t id) { return fmt::format("0x{:08X}", id); }

}  // namespace vdat
