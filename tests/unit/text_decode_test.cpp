// Text decoders: BOM sniffing with the windows-1252 fallback, lossy UTF-8 and
// UTF-16, and the UTF-8 encoder. Expected values are UTF-8 literals; each
// malformed-input case gives the number of U+FFFD the standard decoders emit.

#include "vennick/dat/text_decode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vennick::dat {
namespace {

using namespace std::string_literals;

// One case for the suites that run over a list of inputs. The name becomes part of the test's
// name, so it must be unique within its suite and use only letters, digits and underscores. The
// expected text is a std::string because some results contain a NUL, which a plain C string would
// cut off.
struct TextCase {
  const char* name;
  Bytes input;
  std::string expected;
};

// Lets GoogleTest print a failing parameter by its name. Without it the object would be shown as a
// dump of its bytes.
std::ostream& operator<<(std::ostream& os, const TextCase& c) { return os << c.name; }

// --- UTF-8 --------------------------------------------------------------------

class TextDecodeUtf8 : public ::testing::TestWithParam<TextCase> {};

// The decoder has no error result: malformed input still yields a string, with U+FFFD standing
// where bytes could not be decoded.
TEST_P(TextDecodeUtf8, DecodesAsTheStandardDecoder) {
  EXPECT_EQ(decode_utf8_lossy(GetParam().input), GetParam().expected);
}

// A broken sequence costs one U+FFFD for its longest valid beginning, and decoding resumes at the
// first byte that does not fit. In the mixed case, F1 80 80, E1 80 and C2 each give one, then b is
// read normally. The lone 80 gives one, c follows, 80 and BF give one each, and d ends the text.
// The valid cases mark the limits behind the overlong and surrogate ones: the second byte is at
// least A0 after E0 and 90 after F0, and at most 9F after ED and 8F after F4.
INSTANTIATE_TEST_SUITE_P(
    TextDecode, TextDecodeUtf8,
    ::testing::Values(TextCase{"empty", {}, ""}, TextCase{"ascii_with_nul", {0x61, 0x00, 0x62}, "a\0b"s},
                      // Valid sequences at the edges of each length and of the scalar range.
                      TextCase{"two_byte_min", {0xC2, 0x80}, "\u0080"},
                      TextCase{"two_byte_max", {0xDF, 0xBF}, "\u07FF"},
                      TextCase{"three_byte_min", {0xE0, 0xA0, 0x80}, "\u0800"},
                      TextCase{"below_surrogates", {0xED, 0x9F, 0xBF}, "\uD7FF"},
                      TextCase{"above_surrogates", {0xEE, 0x80, 0x80}, "\uE000"},
                      TextCase{"three_byte_max", {0xEF, 0xBF, 0xBF}, "\uFFFF"},
                      TextCase{"four_byte_min", {0xF0, 0x90, 0x80, 0x80}, "\U00010000"},
                      TextCase{"emoji", {0xF0, 0x9F, 0x98, 0x80}, "\U0001F600"},
                      TextCase{"scalar_max", {0xF4, 0x8F, 0xBF, 0xBF}, "\U0010FFFF"},
                      // Bytes that never start a sequence: one U+FFFD each.
                      TextCase{"lone_continuation", {0x80}, "\uFFFD"},
                      TextCase{"two_continuations", {0x80, 0xBF}, "\uFFFD\uFFFD"},
                      TextCase{"c0_overlong_nul", {0xC0, 0x80}, "\uFFFD\uFFFD"},
                      TextCase{"c1_overlong", {0xC1, 0xBF}, "\uFFFD\uFFFD"},
                      TextCase{"f5", {0xF5, 0x80, 0x80, 0x80}, "\uFFFD\uFFFD\uFFFD\uFFFD"},
                      TextCase{"f5_to_ff",
                               {0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF},
                               "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
                      // Out-of-range second bytes after E0, ED, F0, F4: the lead alone is
                      // the maximal subpart, each following byte is its own error.
                      TextCase{"e0_overlong", {0xE0, 0x80, 0x80}, "\uFFFD\uFFFD\uFFFD"},
                      TextCase{"ed_surrogate", {0xED, 0xA0, 0x80}, "\uFFFD\uFFFD\uFFFD"},
                      TextCase{"f0_overlong", {0xF0, 0x80, 0x80, 0x80}, "\uFFFD\uFFFD\uFFFD\uFFFD"},
                      TextCase{"f4_above_max", {0xF4, 0x90, 0x80, 0x80}, "\uFFFD\uFFFD\uFFFD\uFFFD"},
                      // Truncated sequences: the valid prefix is one error.
                      TextCase{"truncated_two_at_end", {0x61, 0xC3}, "a\uFFFD"},
                      TextCase{"truncated_three_at_end", {0xE2, 0x82}, "\uFFFD"},
                      TextCase{"truncated_four_at_end", {0xF0, 0x9F, 0x98}, "\uFFFD"},
                      TextCase{"truncated_before_ascii", {0xF0, 0x9F, 0x98, 0x41}, "\uFFFDA"},
                      TextCase{"truncated_before_valid", {0xE2, 0x82, 0xF0, 0x9F, 0x98, 0x80}, "\uFFFD\U0001F600"},
                      // The mixed example of the Unicode standard's "maximal subpart" table.
                      TextCase{"mixed_maximal_subparts",
                               {0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64},
                               "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"}),
    [](const auto& test) { return std::string(test.param.name); });

// --- BOM sniffing and windows-1252 ----------------------------------------------

class TextDecodeSniffing : public ::testing::TestWithParam<TextCase> {};

// The first bytes alone decide the encoding: EF BB BF means UTF-8, FF FE means UTF-16 with the low
// byte first, FE FF means UTF-16 with the high byte first, and everything else is windows-1252.
TEST_P(TextDecodeSniffing, PicksTheEncodingByItsMark) {
  EXPECT_EQ(decode_text_with_bom_sniffing(GetParam().input), GetParam().expected);
}

// Only one mark is removed; a second one is text and comes out as U+FEFF. An incomplete mark such
// as EF BB is ordinary windows-1252 text. In UTF-16 an unpaired surrogate costs one U+FFFD and the
// unit after it is still decoded. So high, high, low gives one replacement and then the proper
// pair, and a high surrogate before "A" keeps the "A". A single byte left at the end is an error
// as well.
INSTANTIATE_TEST_SUITE_P(
    TextDecode, TextDecodeSniffing,
    ::testing::Values(
        TextCase{"empty", {}, ""}, TextCase{"windows_1252_euro_eacute", {0x80, 0xE9}, "\u20AC\u00E9"},
        TextCase{"windows_1252_undefined_81", {0x81}, "\u0081"},
        TextCase{"windows_1252_nul_inside", {0x61, 0x00, 0x62}, "a\0b"s},
        TextCase{"utf8_mark", {0xEF, 0xBB, 0xBF, 0x68, 0x69}, "hi"},
        TextCase{"utf8_mark_alone", {0xEF, 0xBB, 0xBF}, ""},
        TextCase{"utf8_mark_then_invalid", {0xEF, 0xBB, 0xBF, 0xFF}, "\uFFFD"},
        TextCase{"utf8_mark_twice_keeps_second", {0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF}, "\uFEFF"},
        TextCase{"partial_utf8_mark_is_1252", {0xEF, 0xBB}, "\u00EF\u00BB"},
        TextCase{"lone_ff_is_1252", {0xFF}, "\u00FF"}, TextCase{"utf16le_mark", {0xFF, 0xFE, 0x41, 0x00}, "A"},
        TextCase{"utf16le_mark_alone", {0xFF, 0xFE}, ""}, TextCase{"utf16le_odd_length", {0xFF, 0xFE, 0x41}, "\uFFFD"},
        TextCase{"utf16le_unit_then_odd_byte", {0xFF, 0xFE, 0x41, 0x00, 0x42}, "A\uFFFD"},
        TextCase{"utf16le_pair", {0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}, "\U0001F600"},
        TextCase{"utf16le_lone_low", {0xFF, 0xFE, 0x00, 0xDC, 0x41, 0x00}, "\uFFFDA"},
        TextCase{"utf16le_high_then_ascii", {0xFF, 0xFE, 0x3D, 0xD8, 0x41, 0x00}, "\uFFFDA"},
        TextCase{"utf16le_high_at_end", {0xFF, 0xFE, 0x3D, 0xD8}, "\uFFFD"},
        // A pending high surrogate and a dangling byte are one error.
        TextCase{"utf16le_high_then_odd_byte", {0xFF, 0xFE, 0x3D, 0xD8, 0x41}, "\uFFFD"},
        TextCase{"utf16be_mark", {0xFE, 0xFF, 0x00, 0x41}, "A"},
        TextCase{"utf16be_pair", {0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}, "\U0001F600"},
        TextCase{"utf16be_high_high_low", {0xFE, 0xFF, 0xD8, 0x3D, 0xD8, 0x3D, 0xDE, 0x00}, "\uFFFD\U0001F600"},
        TextCase{"utf16be_lone_low", {0xFE, 0xFF, 0xDC, 0x00}, "\uFFFD"},
        TextCase{"utf16be_odd_length", {0xFE, 0xFF, 0x00}, "\uFFFD"}),
    [](const auto& test) { return std::string(test.param.name); });

// Most bytes of this range stand for punctuation and letters far from their own number, such as
// 0x80 for U+20AC. The five without an assigned character (81, 8D, 8F, 90 and 9D) keep their
// number as the code point instead of becoming U+FFFD.
TEST(TextDecodeWindows1252, HighControlRangeFollowsTheIndex) {
  // The index for 0x80..0x9F, one line of eight per row.
  const char32_t index[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
  };
  // Expected UTF-8 spelled out, so the check does not lean on append_utf8.
  const char* const expected[32] = {
      "\u20AC", "\u0081", "\u201A", "\u0192", "\u201E", "\u2026", "\u2020", "\u2021", "\u02C6", "\u2030", "\u0160",
      "\u2039", "\u0152", "\u008D", "\u017D", "\u008F", "\u0090", "\u2018", "\u2019", "\u201C", "\u201D", "\u2022",
      "\u2013", "\u2014", "\u02DC", "\u2122", "\u0161", "\u203A", "\u0153", "\u009D", "\u017E", "\u0178",
  };
  for (unsigned i = 0; i < 32; ++i) {
    // One byte is too short to form a mark, so the windows-1252 path is taken for each value.
    const Bytes input{static_cast<std::uint8_t>(0x80 + i)};
    std::string encoded;
    append_utf8(encoded, index[i]);
    // Checks the encoder on the index's code points separately from the decoder below, so a
    // failure shows which of the two is wrong.
    EXPECT_EQ(encoded, expected[i]) << "index entry " << i;
    EXPECT_EQ(decode_text_with_bom_sniffing(input), expected[i]) << "byte 0x" << std::hex << 0x80 + i;
  }
}

TEST(TextDecodeWindows1252, OtherBytesMapToTheSameCodePoint) {
  for (unsigned b = 0; b < 256; ++b) {
    // These 32 bytes do not map to their own number and are covered by the test above.
    if (b >= 0x80 && b <= 0x9F) continue;
    // U+0000..U+00FF in UTF-8: one byte below 0x80, else C2/C3 and a continuation.
    std::string expected;
    if (b < 0x80) {
      expected.push_back(static_cast<char>(b));
    } else {
      // The upper two bits go into the lead byte and the lower six into the continuation. For 0xE9
      // that is C0 | 3 = C3, then 80 | 29 = A9; bytes from A0 to BF get the lead C2.
      expected.push_back(static_cast<char>(0xC0 | (b >> 6)));
      expected.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
    // A leading 0x61 keeps FE/FF/EF from forming a mark with each other.
    const Bytes input{0x61, static_cast<std::uint8_t>(b)};
    EXPECT_EQ(decode_text_with_bom_sniffing(input), "a" + expected) << "byte 0x" << std::hex << b;
  }
}

// --- UTF-16 code units --------------------------------------------------------

TEST(TextDecodeUtf16, PairsAndUnpairedSurrogates) {
  struct Case {
    std::vector<std::uint16_t> units;
    std::string expected;
  };
  // A pair is joined as 0x10000 plus ten bits from each half: D83D DE00 gives 0x10000 + (0x3D <<
  // 10) + 0x200 = 0x1F600. Order matters, so a low surrogate before a high one is two separate
  // errors. An unpaired high surrogate does not swallow the unit after it, whether that is a
  // letter or the start of a valid pair. 0xFFFF is no surrogate and passes through.
  const Case cases[] = {
      {{}, ""},
      {{0x0041, 0x0042}, "AB"},
      {{0x0000}, "\0"s},
      {{0x00E9, 0xFFFF}, "\u00E9\uFFFF"},
      {{0xD83D, 0xDE00}, "\U0001F600"},
      {{0xDBFF, 0xDFFF}, "\U0010FFFF"},
      {{0xD800}, "\uFFFD"},
      {{0xDC00}, "\uFFFD"},
      {{0xDC00, 0xD800}, "\uFFFD\uFFFD"},
      {{0xD800, 0x0041}, "\uFFFDA"},
      {{0xD800, 0xD83D, 0xDE00}, "\uFFFD\U0001F600"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_utf16_lossy(c.units), c.expected) << ::testing::PrintToString(c.units);
  }
}

// --- UTF-8 encoder ----------------------------------------------------------------

TEST(TextDecodeAppendUtf8, EncodesEachLengthAndReplacesNonScalars) {
  struct Case {
    char32_t code_point;
    std::string expected;
  };
  // The first eight values are the smallest and largest code points of each encoded length from
  // one to four bytes. The last three are not Unicode scalar values: both ends of the surrogate
  // range and the first number past 0x10FFFF. Each becomes EF BF BD, the encoding of U+FFFD. The
  // results are written as raw bytes so that they do not depend on how the compiler encodes
  // literals.
  const Case cases[] = {
      {0x0000, "\0"s},          {0x007F, "\x7F"},         {0x0080, "\xC2\x80"},          {0x07FF, "\xDF\xBF"},
      {0x0800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"}, {0xDFFF, "\xEF\xBF\xBD"}, {0x110000, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    // Starting from a string that is not empty shows that the encoder appends and leaves existing
    // text alone.
    std::string out = "x";
    append_utf8(out, c.code_point);
    // The cast is needed because a narrow output stream does not accept char32_t; as an integer
    // the code point prints in hex.
    EXPECT_EQ(out, "x" + c.expected) << "U+" << std::hex << static_cast<std::uint32_t>(c.code_point);
  }
}

}  // namespace
}  // namespace vennick::dat
