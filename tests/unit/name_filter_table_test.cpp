/*
 * Checks how NameFilterTable is read from bytes, and that the test encoder and unpack agree. Two
 * helpers build the same block in two forms: block_bytes as stored bytes and block as the parsed
 * value. From them come kTwoLanguages and two_languages_record, a matching pair that the parsing,
 * truncation and round-trip tests share. A change to the layout or to either helper must keep the
 * pair in step. Malformed input is expected to give a bare EndOfData, and the last test repeats
 * two such inputs with memory capped.
 */
#include "vennick/dat/file_type/name_filter_table.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/address_space_limit.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat {
namespace {

// The six bytes before the first block: the id 0x0E000020 in little-endian order, a one-byte block
// count, and a byte whose value must not affect the result.
Bytes filter_head(std::uint8_t count, std::uint8_t ignored) { return {0x20, 0x00, 0x00, 0x0E, count, ignored}; }

// A language block under `key` with rule values 2, 3, 4, 5 (plus `bias`).
Bytes block_bytes(std::uint32_t key, std::uint32_t bias, std::string_view extra,
                  std::initializer_list<std::string_view> groups) {
  Bytes out;
  testing::append_le_u32(out, key);
  // A bias of 10 stores 12, 13, 14, 15, so blocks with different biases cannot be mistaken for
  // each other.
  for (std::uint32_t rule : {2u, 3u, 4u, 5u}) testing::append_le_u32(out, rule + bias);
  testing::append_unicode_string(out, extra);
  testing::append_le_u32(out, static_cast<std::uint32_t>(groups.size()));
  for (std::string_view g : groups) testing::append_unicode_string(out, g);
  return out;
}

// Takes the same bias, extra and groups as block_bytes but no key, because the key is the index
// into language_data.
NameFilterLanguageData block(std::uint32_t bias, std::string extra, std::vector<std::string> groups) {
  return {2 + bias, 3 + bias, 4 + bias, 5 + bias, std::move(extra), std::move(groups)};
}

// The second block ends in one empty group, stored as a single zero length byte. That differs from
// having no groups, and it makes the last byte of the record one that unpack has to read.
const Bytes kTwoLanguages =
    testing::join({filter_head(2, 0x00), block_bytes(1, 0, "'-", {"th", "ch", "ph"}), block_bytes(2, 10, "", {""})});

NameFilterTable two_languages_record() {
  NameFilterTable t;
  t.id = 0x0E000020;
  t.language_data[1] = block(0, "'-", {"th", "ch", "ph"});
  t.language_data[2] = block(10, "", {""});
  return t;
}

TEST(NameFilterTableUnpack, ParsesWellFormedTables) {
  NameFilterTable empty;
  empty.id = 0x0E000020;
  NameFilterTable english = empty;
  english.language_data[1] = block(0, "", {});
  // Keeping the last block means replacing the whole entry: the groups x and z of the first block
  // must not survive beside y.
  NameFilterTable second_wins = empty;
  second_wins.language_data[1] = block(7, "b", {"y"});

  struct Case {
    const char* name;
    Bytes data;
    NameFilterTable expected;
  };
  // The one-block case spells out its bytes by hand, so the layout is also checked without
  // block_bytes: key, four rules, a zero length for the extra string, then a four-byte group count
  // of zero.
  const Case cases[] = {
      {"no blocks", filter_head(0, 0x00), empty},
      {"ignored byte FF", filter_head(0, 0xFF), empty},
      {"one block, rules 2 3 4 5, nothing else",
       testing::join({filter_head(1, 0x00),
                      {0x01, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0},
                      {0x00, 0x00, 0x00, 0x00, 0x00}}),
       english},
      {"two blocks", kTwoLanguages, two_languages_record()},
      {"trailing bytes ignored", testing::join({kTwoLanguages, Bytes(5, 0xEE)}), two_languages_record()},
      {"repeated key keeps the last block",
       testing::join({filter_head(2, 0x00), block_bytes(1, 0, "a", {"x", "z"}), block_bytes(1, 7, "b", {"y"})}),
       second_wins},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = NameFilterTable::unpack(c.data);
    ASSERT_TRUE(table.has_value()) << debug_string(table.error());
    EXPECT_EQ(*table, c.expected);
  }
}

// A cut anywhere (header, key, a rule value, a string's length or units,
// the group count) fails with a bare EndOfData.
TEST(NameFilterTableUnpack, EveryTruncationFailsWithBareEndOfData) {
  // Stops one short of the full size, since the whole record parses. The longest prefix lacks only
  // the length byte of the final empty group.
  for (std::size_t length = 0; length < kTwoLanguages.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(NameFilterTable::unpack(ByteSpan(kTwoLanguages).first(length)),
              std::unexpected(ReadError::end_of_data()));
  }
}

TEST(NameFilterTableUnpack, CorruptCountsFailWithEndOfData) {
  const Bytes rules = {0x01, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};  // key and rules
  struct Case {
    const char* name;
    Bytes data;
  };
  // Each count promises more than follows. The largest group count is backed by two empty strings,
  // one unit needs two bytes but has one, and a count of 255 is followed by one complete block, so
  // reading fails at the second key.
  const Case cases[] = {
      {"largest group count",
       testing::join({filter_head(1, 0), rules, {0x00}, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00}})},
      {"largest unit count", testing::join({filter_head(1, 0), rules, {0xFF, 0xFF, 0xFF, 0xFF}, Bytes(16, 0x41)})},
      {"one unit, odd byte", testing::join({filter_head(1, 0), rules, {0x01, 0x41}})},
      {"count 255, one block", testing::join({filter_head(255, 0), block_bytes(1, 0, "", {})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameFilterTable::unpack(c.data), std::unexpected(ReadError::end_of_data()));
  }
}

// The length prefix counts UTF-16 units, not bytes or characters, and takes one, two or four
// bytes. "AB" therefore consumes 1 + 2 * 2 = 5 bytes with the shortest prefix, and 6 or 8 with the
// longer ones.
TEST(NameFilterTableReadUnicodeString, DecodesUtf16Units) {
  struct Case {
    const char* name;
    Bytes data;
    std::optional<std::string> expected;  // nullopt: EndOfData
    std::uint64_t consumed;
  };
  // The pair D83D DE00 joins to 0x10000 + (0x3D << 10) + 0x200 = U+1F600. An unpaired surrogate
  // becomes U+FFFD by itself, and the unit after it is still decoded, so the A is kept.
  const Case cases[] = {
      {"empty", {0x00}, "", 1},
      {"AB", {0x02, 0x41, 0x00, 0x42, 0x00}, "AB", 5},
      {"AB with a two-byte length", {0x80, 0x02, 0x41, 0x00, 0x42, 0x00}, "AB", 6},
      {"AB with a four-byte length", {0xC0, 0x00, 0x02, 0x00, 0x41, 0x00, 0x42, 0x00}, "AB", 8},
      {"surrogate pair", {0x02, 0x3D, 0xD8, 0x00, 0xDE}, "\U0001F600", 5},
      {"lone high surrogate", {0x01, 0x00, 0xD8}, "\uFFFD", 3},
      {"lone low surrogate then A", {0x02, 0x00, 0xDC, 0x41, 0x00}, "\uFFFDA", 5},
      {"high surrogate then A", {0x02, 0x00, 0xD8, 0x41, 0x00}, "\uFFFDA", 5},
      {"trailing bytes left alone", {0x01, 0xE9, 0x00, 0x42}, "\u00E9", 3},
      {"one byte short", {0x01, 0x41}, std::nullopt, 0},
      {"no length", {}, std::nullopt, 0},
      {"truncated length", {0x80}, std::nullopt, 0},
      {"largest length", {0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0x00}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader reader(c.data);
    auto text = read_unicode_string(reader);
    // The reader's position is checked only after success; the zero in the failing rows is a
    // filler.
    if (c.expected) {
      ASSERT_TRUE(text.has_value()) << debug_string(text.error());
      EXPECT_EQ(*text, *c.expected);
      EXPECT_EQ(reader.position(), c.consumed);
    } else {
      EXPECT_EQ(text, std::unexpected(ReadError::end_of_data()));
    }
  }
}

TEST(NameFilterTableRoundTrip, EncodeThenUnpackGivesTheTableBack) {
  // Compares exact bytes, which also fixes what the encoder writes for the ignored byte: zero.
  EXPECT_EQ(testing::encode(two_languages_record()), kTwoLanguages);
  NameFilterTable table;
  table.id = 0x0E000020;
  // The 200-unit group does not fit a one-byte length, whose high bit marks a longer form, and the
  // 20000 units below do not fit the 14 bits of a two-byte one. The emoji takes two units.
  table.language_data[1] = block(0, "'- \u00E9\U0001F600", {"th", std::string(200, 'q'), "\u00DF"});
  table.language_data[0xFFFFFFFF] = {0xFFFFFFFF, 0, 1, 0xFFFFFFFF, std::string(20000, 'z'), {}};
  auto back = NameFilterTable::unpack(testing::encode(table));
  ASSERT_TRUE(back.has_value()) << debug_string(back.error());
  EXPECT_EQ(*back, table);
}

// Under a cap of a few hundred MiB, reserving for 2^32 - 1 strings (128 GiB)
// or for 2^30 - 1 code units (2 GiB) would fail to allocate instead of
// failing with EndOfData.
TEST(NameFilterTableAllocation, LargestCountsReserveNothingNearTheirSize) {
  if (!testing::kCanCapAddressSpace) GTEST_SKIP() << "sanitizer reserves the address space";
  const Bytes rules = {0x01, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};
  // Every zero byte of the padding reads as an empty group, so 64 groups parse before the data
  // runs out.
  const Bytes many_groups =
      testing::join({filter_head(1, 0), rules, {0x00}, {0xFF, 0xFF, 0xFF, 0xFF}, Bytes(64, 0x00)});
  const Bytes many_units = testing::join({filter_head(1, 0), rules, {0xFF, 0xFF, 0xFF, 0xFF}, Bytes(64, 0x41)});
  for (const Bytes* data : {&many_groups, &many_units}) {
    // The parse runs in a child process, so the memory cap does not stay on the test program. The
    // exit code tells EndOfData from other outcomes.
    EXPECT_EXIT(testing::exit_with_capped_parse_outcome([&] { return NameFilterTable::unpack(*data); }),
                ::testing::ExitedWithCode(testing::kFailedWithEndOfData), "");
  }
}

}  // namespace
}  // namespace vennick::dat
