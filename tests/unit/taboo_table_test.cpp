/*
 * Tests the parser and encoder of the taboo table, a map from a numeric key to two numbers and a
 * list of text patterns. Small helpers put together the header and entries as bytes, and the
 * tables parsed from them are compared with records filled in by hand. Damaged and truncated
 * tables must fail as a whole with an error that carries no field context, so comparisons are made
 * against the complete error. The closing tests cover the way back through the encoder and a huge
 * pattern count under capped memory.
 */
#include "vennick/dat/file_type/taboo_table.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/address_space_limit.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat {
namespace {

const Bytes kEmptyHead = {0x1E, 0x00, 0x00, 0x0E, 0x01, 0x00};

// One entry under `key` with the given patterns, each written as raw text.
Bytes entry_bytes(std::uint32_t key, std::uint32_t unknown1, std::uint16_t unknown2,
                  std::initializer_list<std::string_view> patterns) {
  // An entry has 14 fixed bytes, made up of the key (4), unknown1 (4), unknown2 (2) and the
  // pattern count (4), followed by the patterns with their length prefixes. The sizes and
  // positions expected further down rest on this.
  Bytes out;
  testing::append_le_u32(out, key);
  testing::append_le_u32(out, unknown1);
  testing::append_le_u16(out, unknown2);
  testing::append_le_u32(out, static_cast<std::uint32_t>(patterns.size()));
  for (std::string_view p : patterns) testing::append_dotnet_string(out, p);
  return out;
}

// The entry count is a single byte, so a table holds at most 255 entries. The byte before it is
// skipped by the parser and may have any value.
Bytes table_head(std::uint8_t ignored, std::uint8_t length) { return {0x1E, 0x00, 0x00, 0x0E, ignored, length}; }

// Two entries, the second with an empty pattern.
const Bytes kTwoEntries = testing::join(
    {table_head(0x01, 2), entry_bytes(7, 0xAABBCCDD, 0x1234, {"foo", "bar*"}), entry_bytes(9, 1, 2, {""})});

TabooTable two_entries_record() {
  TabooTable t;
  t.id = 0x0E00001E;
  t.entries[7] = {0xAABBCCDD, 0x1234, {"foo", "bar*"}};
  t.entries[9] = {1, 2, {""}};
  return t;
}

TEST(TabooTableUnpack, ParsesWellFormedTables) {
  TabooTable empty;
  empty.id = 0x0E00001E;
  TabooTable no_patterns = empty;
  no_patterns.entries[5] = {3, 4, {}};
  // The later entry replaces the earlier one completely. Neither its numbers nor its patterns are
  // merged, so "first" and "x" disappear.
  TabooTable second_wins = empty;
  second_wins.entries[5] = {20, 21, {"second"}};
  // The input for this case is spelled out byte by byte, because the string writer would put a
  // UTF-8 mark before non-ASCII text. Without a mark, 0x80 is the euro sign and 0xE9 the accented
  // e.
  TabooTable windows_1252 = empty;
  windows_1252.entries[1] = {0, 0, {"\u20AC\u00E9"}};

  struct Case {
    const char* name;
    Bytes data;
    TabooTable expected;
  };
  const Case cases[] = {
      {"no entries", kEmptyHead, empty},
      {"ignored byte 00", table_head(0x00, 0), empty},
      {"ignored byte FF", table_head(0xFF, 0), empty},
      {"two entries", kTwoEntries, two_entries_record()},
      {"trailing bytes ignored", testing::join({kTwoEntries, Bytes(7, 0xEE)}), two_entries_record()},
      {"entry with no patterns", testing::join({table_head(0x01, 1), entry_bytes(5, 3, 4, {})}), no_patterns},
      {"repeated key keeps the last entry",
       testing::join({table_head(0x01, 2), entry_bytes(5, 10, 11, {"first", "x"}), entry_bytes(5, 20, 21, {"second"})}),
       second_wins},
      {"pattern bytes without a mark are windows-1252",
       testing::join({table_head(0x01, 1), {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x02, 0x80, 0xE9}}),
       windows_1252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = TabooTable::unpack(c.data);
    ASSERT_TRUE(table.has_value()) << debug_string(table.error());
    EXPECT_EQ(*table, c.expected);
  }
}

TEST(TabooTableUnpack, FullCountOf255Entries) {
  Bytes data = table_head(0x01, 255);
  // Each entry is 16 bytes long: 14 fixed ones, the length prefix and the letter.
  for (std::uint32_t key = 0; key < 255; ++key) data = testing::join({data, entry_bytes(key, key, 0, {"p"})});
  auto table = TabooTable::unpack(data);
  ASSERT_TRUE(table.has_value()) << debug_string(table.error());
  EXPECT_EQ(table->entries.size(), 255u);
  EXPECT_EQ(table->entries.at(254).unknown1, 254u);

  data.resize(data.size() - 16);  // the last entry, with its key, missing
  // The header still announces 255 entries. The 254 complete ones are not handed out as a partial
  // table.
  EXPECT_EQ(TabooTable::unpack(data), std::unexpected(ReadError::end_of_data()));
}

// A cut anywhere (header, key, unknown2, a pattern's prefix or text) fails
// with a bare EndOfData and returns nothing.
TEST(TabooTableUnpack, EveryTruncationFailsWithBareEndOfData) {
  for (std::size_t length = 0; length < kTwoEntries.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(TabooTable::unpack(ByteSpan(kTwoEntries).first(length)), std::unexpected(ReadError::end_of_data()));
  }
}

TEST(TabooTableUnpack, CorruptPatternsFail) {
  const Bytes fixed = {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // key, unknown1, unknown2
  struct Case {
    const char* name;
    Bytes data;
    ReadError expected;
  };
  // In the first case the three bytes hold "a" and an empty pattern, and the data ends at the
  // third prefix. In the last, the prefix starts at 6 + 10 + 4 = 20 and still has its continue bit
  // set after five bytes, so the error is placed at 25, just past them.
  const Case cases[] = {
      {"largest pattern count, few bytes",
       testing::join({table_head(0x01, 1), fixed, {0xFF, 0xFF, 0xFF, 0xFF}, {0x01, 0x61, 0x00}}),
       ReadError::end_of_data()},
      {"pattern longer than the data", testing::join({table_head(0x01, 1), fixed, {0x01, 0, 0, 0, 0x05, 0x61, 0x62}}),
       ReadError::end_of_data()},
      {"over-long length prefix",
       testing::join({table_head(0x01, 1), fixed, {0x01, 0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x80}}),
       ReadError::assertion(25, "invalid .NET BinaryReader string length")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TabooTable::unpack(c.data), std::unexpected(c.expected));
  }
}

TEST(TabooTableEntryReadInternal, ReadsOneEntryWithoutItsKey) {
  // The key belongs to the table's map and is read before this call, so the data starts at
  // unknown1. The entry takes 4 + 2 + 4 + 3 = 13 bytes, and the trailing 0xEE must stay unread.
  const Bytes data = testing::join({{0x04, 0, 0, 0, 0x05, 0, 0x01, 0, 0, 0, 0x02, 'h', 'i'}, {0xEE}});
  Reader reader(data);
  auto entry = TabooTableEntry::read_internal(reader);
  ASSERT_TRUE(entry.has_value()) << debug_string(entry.error());
  EXPECT_EQ(*entry, (TabooTableEntry{4, 5, {"hi"}}));
  EXPECT_EQ(reader.position(), 13u);
}

TEST(TabooTableRoundTrip, EncodeThenUnpackGivesTheTableBack) {
  // Also fixes what the encoder writes for the byte the parser ignores, namely 0x01, and that key
  // 7 comes before key 9.
  EXPECT_EQ(testing::encode(two_entries_record()), kTwoEntries);
  TabooTable table;
  table.id = 0x0E00001E;
  // Uses the largest value of each number, a pattern long enough for a two-byte length prefix, and
  // texts outside ASCII that have to come back unchanged.
  table.entries[0xFFFFFFFF] = {0xFFFFFFFF, 0xFFFF, {std::string(300, 'x'), "caf\u00E9", "\u65E5\u672C"}};
  table.entries[0] = {};
  // The explicit length of 10 keeps the NUL and what follows it; a string built from the literal
  // alone would stop after "nul".
  table.entries[3] = {1, 2, {std::string("nul\0inside", 10)}};
  auto back = TabooTable::unpack(testing::encode(table));
  ASSERT_TRUE(back.has_value()) << debug_string(back.error());
  EXPECT_EQ(*back, table);
}

// Under a cap of a few hundred MiB, reserving for 2^32 - 1 strings (128 GiB)
// would fail to allocate instead of failing with EndOfData.
TEST(TabooTableAllocation, LargestPatternCountReservesNothingNearItsSize) {
  if (!testing::kCanCapAddressSpace) GTEST_SKIP() << "sanitizer reserves the address space";
  // Each of the 64 zero bytes reads as a complete empty pattern, so the data holds 64 patterns
  // against the 2^32 - 1 declared.
  const Bytes data = testing::join(
      {table_head(0x01, 1), {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, Bytes(64, 0x00)});
  EXPECT_EXIT(testing::exit_with_capped_parse_outcome([&] { return TabooTable::unpack(data); }),
              ::testing::ExitedWithCode(testing::kFailedWithEndOfData), "");
}

}  // namespace
}  // namespace vennick::dat
