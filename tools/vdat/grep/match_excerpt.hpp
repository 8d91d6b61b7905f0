#pragma once
/// The part of a value a match is shown in: the match and some text on each
/// side, never more than a few hundred bytes, so that a match in a value of
/// megabytes prints a line of the same few hundred.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "grep/text_pattern.hpp"

namespace vdat {

struct MatchExcerpt {
  std::string_view text;  ///< a part of the value, cut between characters
  MatchSpan match;        ///< where the match lies in `text` (cut short when it is long)
  bool cut_before = false;
  bool cut_after = false;
};

/// The excerpt of `value` around `match`.
MatchExcerpt excerpt_of(std::string_view value, MatchSpan match);

/// The excerpt as a line shows it: escaped as vdat prints archive text
/// (shown()), with "..." where the value goes on.
std::string shown_excerpt(const MatchExcerpt& excerpt);

/// Bytes found at `match` in `bytes` as a line shows them, in hex between a
/// few on each side: "0a0b0c [deadbeef] 0d0e"; a long match is cut, "...".
std::string shown_bytes(std::span<const std::uint8_t> bytes, MatchSpan match);

}  // namespace vdat
