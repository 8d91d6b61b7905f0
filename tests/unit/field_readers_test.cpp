// The packed unsigned integer and the 7-bit-length-prefixed string readers.
// Each input carries one extra byte (0xEE) after the field so that the
// consumed byte count shows the reader stops at the field's end.

#include "vennick/dat/field_readers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/address_space_limit.hpp"
#include "vennick/dat/reader.hpp"

namespace vennick::dat {
namespace {

using namespace std::string_literals;

// Left out of the truncation tests, where it would complete the input: 0x80 followed by 0xEE is a
// whole two-byte integer, 238.
constexpr std::uint8_t kNextField = 0xEE;
const std::string kBadLength = "invalid .NET BinaryReader string length";

// Takes its argument by value, so the parameter's own field stays as written: {0x7F} is read as
// {0x7F, 0xEE} and must leave the reader at 1.
Bytes with_next_field(Bytes field) {
  field.push_back(kNextField);
  return field;
}

// --- read_compressed_u32 --------------------------------------------------------

struct PackedCase {
  // Used unchanged as the test name, so it may hold only letters, digits and underscores and must
  // be unique in its table.
  const char* name;
  Bytes field;
  std::uint32_t value;
  // Equals the length of field in each row; one more would mean the reader had taken the extra
  // byte.
  std::uint64_t consumed;
};

class FieldReaderCompressedU32 : public ::testing::TestWithParam<PackedCase> {};

TEST_P(FieldReaderCompressedU32, ReadsValueAndConsumesItsWidth) {
  const Bytes data = with_next_field(GetParam().field);
  Reader reader(data);
  auto value = read_compressed_u32(reader);
  // Must end the test on failure, since the next check dereferences the value.
  ASSERT_TRUE(value.has_value()) << ::testing::PrintToString(value.error());
  EXPECT_EQ(*value, GetParam().value);
  EXPECT_EQ(reader.position(), GetParam().consumed);
}

// The top bits of the first byte choose the width: 0 one byte, 10 two, 11 four; the rest are value
// bits. Two bytes are big-endian: 81 02 gives 0x0102. Four bytes hold a big-endian high word, then
// a little-endian low word: C1 02 03 04 gives 0x0102 and 0x0403, so 0x01020403. Longer forms than
// needed are accepted, as 80 05 for 5.
INSTANTIATE_TEST_SUITE_P(
    FieldReader, FieldReaderCompressedU32,
    ::testing::Values(PackedCase{"zero", {0x00}, 0, 1},                              //
                      PackedCase{"one_byte_max", {0x7F}, 127, 1},                    //
                      PackedCase{"two_byte_128", {0x80, 0x80}, 128, 2},              //
                      PackedCase{"two_byte_big_endian", {0x81, 0x02}, 0x0102, 2},    //
                      PackedCase{"two_byte_max", {0xBF, 0xFF}, 16383, 2},            //
                      PackedCase{"four_byte_zero", {0xC0, 0x00, 0x00, 0x00}, 0, 4},  //
                      PackedCase{"four_byte_low_word_little_endian", {0xC1, 0x02, 0x03, 0x04}, 0x01020403, 4},
                      PackedCase{"four_byte_max", {0xFF, 0xFF, 0xFF, 0xFF}, 0x3FFFFFFF, 4},
                      PackedCase{"non_shortest_two", {0x80, 0x05}, 5, 2},
                      PackedCase{"non_shortest_four", {0xC0, 0x00, 0x05, 0x00}, 5, 4}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(FieldReaderCompressedU32Truncated, FailsWithEndOfData) {
  // Nothing at all, then a two-byte form lacking its second byte, then a four-byte form cut after
  // one, two and three bytes.
  const Bytes cases[] = {{}, {0x80}, {0xC0}, {0xC0, 0x00}, {0xC0, 0x00, 0x01}};
  for (const Bytes& data : cases) {
    Reader reader(data);
    auto value = read_compressed_u32(reader);
    ASSERT_FALSE(value.has_value()) << ::testing::PrintToString(data);
    EXPECT_EQ(value.error(), ReadError::end_of_data()) << ::testing::PrintToString(data);
  }
}

// --- read_dotnet_string -----------------------------------------------------------

struct StringCase {
  const char* name;
  // The prefix counts raw bytes, any byte order mark included, not decoded characters: the
  // utf8_mark row declares 5 and yields two letters.
  Bytes field;
  // The expected result in UTF-8, which can be longer than its source: the two bytes 80 E9 become
  // five.
  std::string text;
  std::uint64_t consumed;
};

class FieldReaderDotnetString : public ::testing::TestWithParam<StringCase> {};

TEST_P(FieldReaderDotnetString, ReadsPrefixAndExactlyTheText) {
  const Bytes data = with_next_field(GetParam().field);
  Reader reader(data);
  auto text = read_dotnet_string(reader);
  ASSERT_TRUE(text.has_value()) << ::testing::PrintToString(text.error());
  EXPECT_EQ(*text, GetParam().text);
  EXPECT_EQ(reader.position(), GetParam().consumed);
}

// A leading mark picks the decoding and is dropped from the text: EF BB BF for UTF-8, FF FE or FE
// FF for UTF-16, otherwise windows-1252. Bad input does not fail the read: an invalid UTF-8 byte
// or the odd last byte of UTF-16 becomes U+FFFD, and 0x81, undefined in windows-1252, becomes
// U+0081.
INSTANTIATE_TEST_SUITE_P(
    FieldReader, FieldReaderDotnetString,
    ::testing::Values(StringCase{"empty", {0x00}, "", 1}, StringCase{"ascii", {0x03, 0x61, 0x62, 0x63}, "abc", 4},
                      StringCase{"nul_kept", {0x03, 0x61, 0x00, 0x62}, "a\0b"s, 4},
                      StringCase{"windows_1252", {0x02, 0x80, 0xE9}, "\u20AC\u00E9", 3},
                      StringCase{"windows_1252_undefined_byte", {0x01, 0x81}, "\u0081", 2},
                      StringCase{"utf8_mark", {0x05, 0xEF, 0xBB, 0xBF, 0x68, 0x69}, "hi", 6},
                      StringCase{"utf8_mark_alone", {0x03, 0xEF, 0xBB, 0xBF}, "", 4},
                      StringCase{"utf8_mark_then_invalid", {0x04, 0xEF, 0xBB, 0xBF, 0xFF}, "\uFFFD", 5},
                      StringCase{"utf16le_mark", {0x04, 0xFF, 0xFE, 0x41, 0x00}, "A", 5},
                      StringCase{"utf16le_odd_length", {0x03, 0xFF, 0xFE, 0x41}, "\uFFFD", 4},
                      StringCase{"utf16be_mark", {0x04, 0xFE, 0xFF, 0x00, 0x41}, "A", 5},
                      // Prefixes need not be shortest; five bytes are allowed when the last ends it.
                      StringCase{"non_shortest_prefix", {0x81, 0x00, 0x61}, "a", 3},
                      StringCase{"five_byte_prefix", {0x80, 0x80, 0x80, 0x80, 0x00}, "", 5}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(FieldReaderDotnetStringLong, TwoBytePrefixCarriesLowGroupFirst) {
  // 300 = 0b10_0101100: low group 0x2C with the continue bit, then 0x02.
  Bytes data{0xAC, 0x02};
  // Enough text for the right reading only. With the groups swapped the length would be 44 * 128 +
  // 2 = 5634, more than the buffer holds, and the read would fail.
  data.insert(data.end(), 300, 'x');
  data.push_back(kNextField);
  Reader reader(data);
  auto text = read_dotnet_string(reader);
  ASSERT_TRUE(text.has_value()) << ::testing::PrintToString(text.error());
  EXPECT_EQ(*text, std::string(300, 'x'));
  // Two prefix bytes and 300 of text.
  EXPECT_EQ(reader.position(), 302u);
}

// One reader runs through three fields of 3, 2 and 2 bytes, so the calls must keep this order.
// Were the integer to take only its first byte, the last string would start at 0x05 and ask for
// five bytes where two remain.
TEST(FieldReaderFieldsInSequence, NextFieldStartsAfterTheLastTextByte) {
  const Bytes data{0x02, 0x68, 0x69, 0x80, 0x05, 0x01, 0x41};
  Reader reader(data);
  EXPECT_EQ(read_dotnet_string(reader), "hi");
  EXPECT_EQ(read_compressed_u32(reader), 5u);
  EXPECT_EQ(read_dotnet_string(reader), "A");
  EXPECT_EQ(reader.remaining(), 0u);
}

struct StringErrorCase {
  const char* name;
  Bytes data;
  // Either end of data, or an assertion with its position and message.
  ReadError expected;
};

class FieldReaderDotnetStringError : public ::testing::TestWithParam<StringErrorCase> {};

TEST_P(FieldReaderDotnetStringError, Fails) {
  Reader reader(GetParam().data);
  auto text = read_dotnet_string(reader);
  ASSERT_FALSE(text.has_value()) << ::testing::PrintToString(*text);
  EXPECT_EQ(text.error(), GetParam().expected);
}

// Each prefix byte adds seven bits, low group first, and the fifth is shifted by 28 without
// masking: 0x0F there completes 4294967295, 0x7F after four empty groups gives 34091302912. Such
// lengths are well formed and fail only for want of data; a fifth byte with its top bit set is a
// malformed prefix, hence the assertion.
INSTANTIATE_TEST_SUITE_P(
    FieldReader, FieldReaderDotnetStringError,
    ::testing::Values(
        StringErrorCase{"empty_buffer", {}, ReadError::end_of_data()},
        StringErrorCase{"prefix_cut", {0x80}, ReadError::end_of_data()},
        StringErrorCase{"four_prefix_bytes_cut", {0xFF, 0xFF, 0xFF, 0xFF}, ReadError::end_of_data()},
        StringErrorCase{"text_short", {0x05, 0x61, 0x62}, ReadError::end_of_data()},
        // 4294967295 and 34091302912 declared: compared with what remains,
        // never reserved.
        StringErrorCase{"u32_max_length", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x61}, ReadError::end_of_data()},
        StringErrorCase{"fifth_group_unmasked", {0x80, 0x80, 0x80, 0x80, 0x7F, 0x61}, ReadError::end_of_data()},
        // 2^32 would be 0 if the length were kept in 32 bits.
        StringErrorCase{"length_above_u32", {0x80, 0x80, 0x80, 0x80, 0x10}, ReadError::end_of_data()},
        StringErrorCase{"largest_length", {0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, ReadError::end_of_data()},
        // A fifth byte that still asks for more is rejected just after itself.
        StringErrorCase{
            "fifth_prefix_byte_continues", {0x80, 0x80, 0x80, 0x80, 0x80}, ReadError::assertion(5, kBadLength)},
        StringErrorCase{"nothing_read_after_fifth_byte",
                        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x61},
                        ReadError::assertion(5, kBadLength)}),
    [](const auto& test) { return std::string(test.param.name); });

// The two bytes read first put the prefix at offsets 2 to 6, so the error stands at 7; a count
// from the string's own start would give 5.
TEST(FieldReaderDotnetStringPosition, AssertionPositionCountsFromBufferStart) {
  const Bytes data{0x11, 0x22, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
  Reader reader(data);
  // Has to come first: from offset 0 the reader would take 0x11 as a length of 17.
  ASSERT_TRUE(reader.read_u16().has_value());
  auto text = read_dotnet_string(reader);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), ReadError::Kind::Assertion);
  EXPECT_EQ(text.error().position(), 7u);
  EXPECT_EQ(text.error().message(), kBadLength);
}

// EXPECT_EXIT runs its statement in a child process, so the cap on address space does not reach
// the other tests.
TEST(FieldReaderDeathTest, CorruptLengthReservesNothing) {
  if (!testing::kCanCapAddressSpace) GTEST_SKIP() << "address space cannot be capped in this build";
  // 4294967295 and 34091302912 bytes declared, one byte present.
  const Bytes cases[] = {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x61}, {0x80, 0x80, 0x80, 0x80, 0x7F, 0x61}};
  for (const Bytes& data : cases) {
    // The exit code carries the outcome back to the parent, and the empty pattern accepts whatever
    // the child prints.
    EXPECT_EXIT(testing::exit_with_capped_parse_outcome([&] {
                  Reader reader(data);
                  return read_dotnet_string(reader);
                }),
                ::testing::ExitedWithCode(testing::kFailedWithEndOfData), "")
        << ::testing::PrintToString(data);
  }
}

}  // namespace
}  // namespace vennick::dat
