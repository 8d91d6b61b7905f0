/*
 * Turns the header's 16-byte field into readable text or hex; when no zero byte is found, the text
 * form takes all 16 bytes.
 */
#include "diff/header_text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vdat {

std::string header_string(const std::array<std::uint8_t, 16>& bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string(bytes.begin(), end);
}

std::string header_hex(const std::array<std::uint8_t, 16>& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) fmt::format_to(std::back_inserter(text), "{:02x}", byte);
  return text;
}

}  // namespace vdat
