#include "grep/match_excerpt.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cli/console.hpp"

namespace vdat {

namespace {

/// Bytes shown before and after a match, and of the match itself.
constexpr std::size_t kAround = 80;
constexpr std::size_t kMatchShown = 200;

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

/// `at`, moved back to the start of the character it falls in (at most
/// three bytes: a UTF-8 character is at most four).
std::size_t character_start(std::string_view text, std::size_t at) {
  for (int step = 0; step < 3 && at > 0 && at < text.size() && continuation_byte(text[at]); ++step) --at;
  return at;
}

}  // namespace

MatchExcerpt excerpt_of(std::string_view value, MatchSpan match) {
  const std::size_t match_end = std::min(match.end, match.begin + kMatchShown);
  const std::size_t begin = character_start(value, match.begin - std::min(match.begin, kAround));
  const std::size_t end = character_start(value, std::min(value.size(), match_end + kAround));
  const std::size_t shown_match_end = std::max(character_start(value, match_end), match.begin);
  return {
      value.substr(begin, end - begin), {match.begin - begin, shown_match_end - begin}, begin > 0, end < value.size()};
}

std::string shown_excerpt(const MatchExcerpt& excerpt) {
  std::string line = excerpt.cut_before ? "..." : "";
  line += shown(excerpt.text);
  if (excerpt.cut_after) line += "...";
  return line;
}

std::string shown_bytes(std::span<const std::uint8_t> bytes, MatchSpan match) {
  constexpr std::size_t kBytesAround = 8;
  const auto hex = [&](std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) fmt::format_to(std::back_inserter(text), "{:02x}", bytes[i]);
    return text;
  };
  const std::size_t before = match.begin - std::min(match.begin, kBytesAround);
  const std::size_t after = std::min(bytes.size(), match.end + kBytesAround);
  // The match shows in full up to a line's worth; the pattern says the rest.
  const std::size_t match_shown = std::min(match.end, match.begin + 64);
  return fmt::format("{}{}[{}{}]{}{}", hex(before, match.begin), before < match.begin ? " " : "",
                     hex(match.begin, match_shown), match_shown < match.end ? "..." : "", after > match.end ? " " : "",
                     hex(match.end, after));
}

}  // namespace vdat
