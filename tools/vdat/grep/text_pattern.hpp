#pragma once
/// The PATTERN of `vdat grep`: a regular expression in RE2's syntax, or with
/// --fixed-strings a literal text. RE2 matches in time linear in the text,
/// whatever the pattern and whatever the archive's text, and finds a literal
/// with memchr-like speed; it reads the text as UTF-8, so that `.` is one
/// character and -i folds case across Unicode.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace vdat {

/// Where a match lies in a text: bytes [begin, end).
struct MatchSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct TextPatternOptions {
  bool ignore_case = false;
  bool fixed_strings = false;  ///< the pattern is a literal text, not a regular expression
};

class TextPattern {
 public:
  /// The pattern compiled, or why it cannot be ("missing ): a(b").
  static std::expected<TextPattern, std::string> compile(std::string_view pattern, TextPatternOptions options);

  TextPattern(TextPattern&&) noexcept;
  TextPattern& operator=(TextPattern&&) noexcept;
  ~TextPattern();

  /// The first match in `text`, if any. Safe to call from several threads.
  std::optional<MatchSpan> find(std::string_view text) const;

 private:
  explicit TextPattern(std::unique_ptr<re2::RE2> re);
  std::unique_ptr<re2::RE2> re_;
};

}  // namespace vdat
