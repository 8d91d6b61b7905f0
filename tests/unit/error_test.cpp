// Debug forms of text and errors: what debug_quote escapes at each boundary
// of the escaped set, and that every error's debug form escapes its texts.

#include "vennick/dat/error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace vennick::dat {
namespace {

// One row of the debug_quote table. The text goes in as raw bytes and the result is compared
// whole, so a row fixes the surrounding quotes, the lower-case hex and the lack of zero padding as
// well as the choice of what to escape.
struct QuoteCase {
  // Becomes the test's name once everything but letters and digits is dropped, so two rows must
  // differ in more than spaces and punctuation.
  const char* name;
  // A std::string rather than a char pointer, so that a NUL is kept as content: the NUL row builds
  // its one-byte text by count, where a plain literal would end before it.
  std::string text;
  std::string quoted;
};

// Each boundary of the escaped set with its neighbour on the other side.
const QuoteCase kQuoteCases[] = {
    {"empty", "", R"("")"},
    {"plain ASCII", "abc xyz ~", R"("abc xyz ~")"},
    {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
    {"named escapes", "\n\r\t", R"("\n\r\t")"},
    {"NUL", std::string(1, '\0'), R"("\u{0}")"},
    {"U+0001", "\x01", R"("\u{1}")"},
    {"escape U+001B", "\x1B[31m", R"("\u{1b}[31m")"},
    {"U+001F last C0 control", "\x1F", R"("\u{1f}")"},
    {"U+0020 space", " ", R"(" ")"},
    {"U+007E tilde", "~", R"("~")"},
    {"U+007F DEL", "\x7F", R"("\u{7f}")"},
    {"U+0080 first C1 control", "\xC2\x80", R"("\u{80}")"},
    {"U+0081 U+009D", "\xC2\x81\xC2\x9D", R"("\u{81}\u{9d}")"},
    {"U+009B control sequence introducer",
     "x\xC2\x9B"
     "2J",
     R"("x\u{9b}2J")"},
    {"U+009F last C1 control", "\xC2\x9F", R"("\u{9f}")"},
    {"U+00A0 no-break space", "\xC2\xA0", "\"\xC2\xA0\""},
    {"U+00A9 and U+00E9", "\xC2\xA9 caf\xC3\xA9", "\"\xC2\xA9 caf\xC3\xA9\""},
    {"U+00AD soft hyphen (Cf)", "\xC2\xAD", R"("\u{ad}")"},
    {"U+200A hair space", "\xE2\x80\x8A", "\"\xE2\x80\x8A\""},
    {"U+200B zero width space", "\xE2\x80\x8B", R"("\u{200b}")"},
    {"U+200F right-to-left mark", "\xE2\x80\x8F", R"("\u{200f}")"},
    {"U+2010 hyphen", "\xE2\x80\x90", "\"\xE2\x80\x90\""},
    {"U+2028 line separator", "\xE2\x80\xA8", R"("\u{2028}")"},
    {"U+2029 paragraph separator", "\xE2\x80\xA9", R"("\u{2029}")"},
    {"U+202E right-to-left override",
     "abc\xE2\x80\xAE"
     "def",
     R"("abc\u{202e}def")"},
    {"U+202F narrow no-break space", "\xE2\x80\xAF", "\"\xE2\x80\xAF\""},
    {"U+2060 word joiner", "\xE2\x81\xA0", R"("\u{2060}")"},
    {"U+2066 U+2069 isolates", "\xE2\x81\xA6\xE2\x81\xA9", R"("\u{2066}\u{2069}")"},
    {"U+FEFF byte order mark", "\xEF\xBB\xBF", R"("\u{feff}")"},
    {"U+FFFD replacement character", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
    {"U+1F600 emoji", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
    {"U+E0001 language tag (Cf beyond the BMP)", "\xF3\xA0\x80\x81", R"("\u{e0001}")"},
    {"U+10FFFF last code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
    {"byte FF",
     "a\xFF"
     "b",
     R"("a\xffb")"},
    {"stray continuation byte", "\x80", R"("\x80")"},
    {"C1 control as a windows-1252 byte", "\x81\x9D", R"("\x81\x9d")"},
    {"cut two-byte sequence at the end", "a\xC3", R"("a\xc3")"},
    {"cut three-byte sequence before ASCII",
     "\xE2\x80"
     "a",
     R"("\xe2\x80a")"},
    {"overlong slash", "\xC0\xAF", R"("\xc0\xaf")"},
    {"overlong three-byte NUL", "\xE0\x80\x80", R"("\xe0\x80\x80")"},
    {"surrogate U+D800", "\xED\xA0\x80", R"("\xed\xa0\x80")"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
    {"lead byte F5", "\xF5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
    {"valid after invalid", "\xFF\xC3\xA9\xC2\x85", "\"\\xff\xC3\xA9\\u{85}\""},
};

// Holds no state; each row of kQuoteCases becomes one test of its own, so a failing row does not
// hide the others.
class DebugQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(DebugQuote, EscapesExactlyWhatWouldNotShowAsItself) {
  EXPECT_EQ(debug_quote(GetParam().text), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, DebugQuote, ::testing::ValuesIn(kQuoteCases),
                         [](const ::testing::TestParamInfo<QuoteCase>& param_info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name and rejects duplicates, so "quote and backslash"
                           // becomes "quoteandbackslash".
                           std::string name;
                           for (const char c : std::string_view(param_info.param.name)) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a signed char can hold.
                             if (std::isalnum(static_cast<unsigned char>(c)) != 0) name.push_back(c);
                           }
                           return name;
                         });

// Every kind of error that holds text passes it through the same escaping.
TEST(ErrorDebugForm, EscapesTheTextsOfEveryKind) {
  // One printable letter, then one of each kind to escape: a C1 control (C2 9B), a bidirectional
  // override (E2 80 AE) and a byte that is not UTF-8 (FF).
  const std::string hostile = "a\xC2\x9B\xE2\x80\xAE\xFF";
  // Carries its own quotes, so the expected strings below join it without adding any.
  const std::string shown = R"("a\u{9b}\u{202e}\xff")";
  // The rows cover text as the sole content, as a named field and inside a nested error. Numbers
  // such as file_id 7 stay unquoted. The last row goes through fmt's {:?} instead of debug_string,
  // so the formatter is held to the same escaping.
  const struct {
    std::string actual;
    std::string expected;
  } cases[] = {
      {debug_string(DatError::corruption(hostile)), "Corruption(" + shown + ")"},
      {debug_string(DatError::other(hostile)), "Other(" + shown + ")"},
      {debug_string(DatError::duplicate_namespaced_id(hostile, 7)),
       "DuplicateNamespacedId { namespace: " + shown + ", file_id: 7 }"},
      {debug_string(DatError::path_error(hostile, IoError::from_errno(2))),
       "PathError { path: " + shown + ", source: Os { code: 2, message: \"No such file or directory\" } }"},
      {debug_string(ReadError::assertion(3, hostile)), "Assertion { pos: 3, message: " + shown + " }"},
      {debug_string(ReadError::end_of_data().with_context(hostile)), "EndOfData { context: " + shown + " }"},
      {fmt::format("{:?}", DatError::io(IoError{IoError::Kind::Os, 5, hostile})),
       "Io(Os { code: 5, message: " + shown + " })"},
  };
  // No trace is needed: a failure prints both strings, and their leading kind name shows which row
  // it was.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// message() is printed to people too: plain texts stay as they are, others
// appear in their debug form.
TEST(ErrorMessage, ShowsHostileTextsInTheirDebugForm) {
  const std::string hostile = "a\xC2\x9B\xE2\x80\xAE\xFF";
  const std::string shown = R"("a\u{9b}\u{202e}\xff")";
  // Only the path takes its debug form; the system's text after the colon stays unquoted.
  EXPECT_EQ(DatError::path_error(hostile, IoError::from_errno(2)).message(),
            "cannot open " + shown + ": No such file or directory");
  // The same constructor with a harmless path adds no quotes, so the quoting depends on the text
  // and not on the kind of error.
  EXPECT_EQ(DatError::path_error("dats/portal.dat", IoError::from_errno(2)).message(),
            "cannot open dats/portal.dat: No such file or directory");
  EXPECT_EQ(DatError::corruption(hostile).message(), "the archive is damaged: " + shown);
  // The read error's own message comes through without a prefix, and the position 3 follows the
  // quoted text.
  EXPECT_EQ(DatError::bin_read(ReadError::assertion(3, hostile)).message(), shown + " at byte 3");
}

}  // namespace
}  // namespace vennick::dat
