/*
 * Wraps a compiled RE2 object: compile() builds one or returns RE2's error text, and find() gives
 * the byte span of the first match.
 */
#include "grep/text_pattern.hpp"

#include <re2/re2.h>

namespace vdat {

// The special members are defined here, where RE2 is a complete type: unique_ptr cannot delete the
// type the header only declares.
TextPattern::TextPattern(std::unique_ptr<re2::RE2> re) : re_(std::move(re)) {}
TextPattern::TextPattern(TextPattern&&) noexcept = default;
TextPattern& TextPattern::operator=(TextPattern&&) noexcept = default;
TextPattern::~TextPattern() = default;

std::expected<TextPattern, std::string> TextPattern::compile(std::string_view pattern, TextPatternOptions options) {
  re2::RE2::Options re_options;
  re_options.set_case_sensitive(!options.ignore_case);
  re_options.set_literal(options.fixed_strings);
  re_options.set_log_errors(false);  // the error is reported once, in vdat's words
  auto re = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), re_options);
  if (!re->ok()) return std::unexpected(re->error());
  return TextPattern(std::move(re));
}

std::optional<MatchSpan> TextPattern::find(std::string_view text) const {
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  if (!re_->Match(input, 0, input.size(), re2::RE2::UNANCHORED, &match, 1)) return std::nullopt;
  // `match` points into `input`, so the difference is a byte offset: "cd" in "abcd" gives {2, 4}.
  const auto begin = static_cast<std::size_t>(match.data() - input.data());
  return MatchSpan{begin, begin + match.size()};
}

}  // namespace vdat
