/*
 * Reads a byte sequence from hex digits and finds where it occurs in data. Parsing ends in of(),
 * which refuses an empty sequence; the search relies on that, since it moves on by the pattern's
 * length after each match.
 */
#include "grep/byte_pattern.hpp"

#include <string.h>

namespace vdat {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::expected<BytePattern, std::string> BytePattern::parse(std::string_view hex) {
  std::string_view digits = hex;
  if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
  std::vector<std::uint8_t> bytes;
  int high = -1;  // the first digit of a byte, while its second is awaited
  for (const char c : digits) {
    // Spaces may stand between bytes but not inside one: "0a 1b" parses, "0 a1b" fails.
    if (c == ' ' && high < 0) continue;
    const int digit = hex_digit(c);
    if (digit < 0) return std::unexpected("expected hex digits, two for each byte");
    if (high < 0) {
      high = digit;
    } else {
      // "4f" gives 4 * 16 + 15 = 79.
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  // An odd number of digits leaves one waiting here.
  if (high >= 0) return std::unexpected("expected hex digits, two for each byte");
  return of(bytes);
}

std::expected<BytePattern, std::string> BytePattern::of(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected("expected at least one byte");
  return BytePattern(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void BytePattern::for_each_match(std::span<const std::uint8_t> data,
                                 const std::function<bool(std::size_t)>& found) const {
  // glibc's memmem hashes pairs of bytes for short needles: several times
  // the speed of std::boyer_moore_horspool_searcher here.
  std::size_t from = 0;
  while (from + bytes_.size() <= data.size()) {
    const void* at = ::memmem(data.data() + from, data.size() - from, bytes_.data(), bytes_.size());
    if (at == nullptr) return;
    const auto offset = static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - data.data());
    // The callback returns false to end the search early.
    if (!found(offset)) return;
    // Matches do not overlap: the pattern 00 00 in five zero bytes is found at 0 and 2.
    from = offset + bytes_.size();
  }
}

}  // namespace vdat
