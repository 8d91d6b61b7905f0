/*
 * Turns typed file ids and id prefixes into numbers, and ids back into text. Both parsers strip an
 * optional 0x, check the digits with all_of, and only then call value_of, which does no checking
 * itself. Refusals come back as sentences that quote the input through shown().
 */
#include "cli/id_syntax.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "cli/console.hpp"

namespace vdat {
namespace {

bool is_hex_text(std::string_view text) {
  // A bare "0x" does not count as hex; it is then refused because x is no decimal digit.
  return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

bool all_of(std::string_view digits, int (*is_digit)(int)) {
  // std::all_of accepts an empty range, so emptiness is tested separately.
  return !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                        [&](char c) { return is_digit(static_cast<unsigned char>(c)) != 0; });
}

/// The value of a run of digits, or nothing past 32 bits (any length: the
/// loop stops at the first digit that overflows).
std::optional<std::uint32_t> value_of(std::string_view digits, unsigned base) {
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c)) != 0
                                                      ? c - '0'
                                                      : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    // The value is at most 32 bits before each step, so multiplying by 16 and adding 15 cannot
    // overflow 64 bits.
    value = value * base + digit;
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::expected<std::uint32_t, std::string> parse_id(std::string_view text) {
  const bool hex = is_hex_text(text);
  const std::string_view digits = hex ? text.substr(2) : text;
  if (!all_of(digits, hex ? &isxdigit : &isdigit)) {
    return std::unexpected(
        fmt::format("'{}' is not a file id: write it in hex (0x0E00001E) or decimal (234881054)", shown(text)));
  }
  const auto value = value_of(digits, hex ? 16 : 10);
  if (!value) {
    return std::unexpected(
        fmt::format("'{}' is larger than 32 bits: a file id is at most 0xFFFFFFFF (4294967295)", shown(text)));
  }
  return *value;
}

std::expected<IdPrefix, std::string> parse_prefix(std::string_view text) {
  const bool hex = is_hex_text(text);
  const std::string_view digits = hex ? text.substr(2) : text;
  if (!all_of(digits, &isxdigit) || (digits.size() != 2 && digits.size() != 4)) {
    return std::unexpected(fmt::format(
        "'{}' is not an id prefix: give the top byte (0x15) or the top two bytes (0x0E01) in hex, as two or four "
        "digits",
        shown(text)));
  }
  // Digits without 0x get this far so that the message can spell out the answer: "15" yields
  // "write 0x15".
  if (!hex) return std::unexpected(fmt::format("prefixes are hex: write 0x{}", digits));
  // Four hex digits at most give 0xFFFF, so value_of has a result here.
  const std::uint32_t value = *value_of(digits, 16);
  // The second number counts the id bits below the prefix: 32 - 8 = 24 for 0x15, 32 - 16 = 16 for
  // 0x0E01.
  return IdPrefix{value, digits.size() == 2 ? 24u : 16u};
}

std::string format_id(std::uint32_t id) { return fmt::format("0x{:08X}", id); }

}  // namespace vdat
