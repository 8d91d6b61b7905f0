/*
 * Builds packed records byte by byte and checks that BadData turns them into a map from key to
 * value, ignoring the bucket size and anything after the last pair. Small helpers write the
 * table's head and its pairs, and the tests join these into complete, cut or overstated records.
 * The table parser is also run alone from a cursor, and an encoder closes the circle by feeding
 * records back through `unpack`.
 */
#include "vennick/dat/file_type/bad_data.hpp"

#include <gtest/gtest.h>

#include "writer/record_writer.hpp"

namespace vennick::dat {
namespace {

using Pairs = std::unordered_map<std::uint32_t, std::uint32_t>;

// Starts with the id 0x0E00001A in little-endian order. The count is written as given and need not
// match the pairs that follow.
Bytes hash_table_head(std::uint16_t count, std::uint16_t bucket_size) {
  Bytes out = {0x1A, 0x00, 0x00, 0x0E};
  testing::append_le_u16(out, count);
  testing::append_le_u16(out, bucket_size);
  return out;
}

Bytes pair(std::uint32_t key, std::uint32_t value) {
  Bytes out;
  testing::append_le_u32(out, key);
  testing::append_le_u32(out, value);
  return out;
}

// Has 8 bytes of head and 3 * 8 bytes of pairs, 32 in all, so the truncation test tries lengths 0
// to 31.
const Bytes kThreePairs = testing::join({hash_table_head(3, 4), pair(0x1234, 1), pair(0x7000001, 0), pair(5, 7)});

TEST(BadDataUnpack, ParsesWellFormedRecords) {
  struct Case {
    const char* name;
    Bytes data;
    Pairs expected;
  };
  const Case cases[] = {
      {"no pairs", {0x1A, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x00}, {}},
      {"bucket size ignored", {0x1A, 0x00, 0x00, 0x0E, 0x00, 0x00, 0xFF, 0xFF}, {}},
      {"one pair", testing::join({hash_table_head(1, 0), pair(0x1234, 1)}), {{0x1234, 1}}},
      {"value 0 kept", testing::join({hash_table_head(1, 0), pair(0x1234, 0)}), {{0x1234, 0}}},
      {"value 7 kept", testing::join({hash_table_head(1, 0), pair(0x1234, 7)}), {{0x1234, 7}}},
      {"repeated key keeps the last value",
       testing::join({hash_table_head(2, 0), pair(0x1234, 1), pair(0x1234, 0)}),
       {{0x1234, 0}}},
      {"three pairs", kThreePairs, {{0x1234, 1}, {0x7000001, 0}, {5, 7}}},
      {"trailing bytes ignored", testing::join({kThreePairs, Bytes(11, 0xEE)}), {{0x1234, 1}, {0x7000001, 0}, {5, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = BadData::unpack(c.data);
    ASSERT_TRUE(record.has_value()) << debug_string(record.error());
    EXPECT_EQ(record->id, 0x0E00001Au);
    EXPECT_EQ(record->bad, c.expected);
  }
}

// A cut anywhere (id, count, bucket size, a key, the last value) fails with a
// bare EndOfData.
TEST(BadDataUnpack, EveryTruncationFailsWithBareEndOfData) {
  for (std::size_t length = 0; length < kThreePairs.size(); ++length) {
    SCOPED_TRACE(length);
    // Comparing the whole result also checks that no context was added to the error.
    EXPECT_EQ(BadData::unpack(ByteSpan(kThreePairs).first(length)), std::unexpected(ReadError::end_of_data()));
  }
}

TEST(BadDataUnpack, LargestCountWithFewPairsFails) {
  const Bytes data = testing::join({hash_table_head(65535, 0), pair(1, 1), pair(2, 1)});
  EXPECT_EQ(BadData::unpack(data), std::unexpected(ReadError::end_of_data()));
}

TEST(BadDataParsePackedHashTable, ReadsFromTheCursor) {
  // The table begins at its count, with no record id in front.
  const Bytes data = testing::join({{0x02, 0x00, 0x10, 0x00}, pair(9, 1), pair(8, 2), {0xEE}});
  Reader reader(data);
  auto pairs = parse_packed_hash_table(reader);
  ASSERT_TRUE(pairs.has_value()) << debug_string(pairs.error());
  EXPECT_EQ(*pairs, (Pairs{{9, 1}, {8, 2}}));
  // The head takes 4 bytes and two pairs take 16, so the cursor stops at 20, before the extra
  // byte.
  EXPECT_EQ(reader.position(), 20u);
}

TEST(BadDataRoundTrip, EncodeThenUnpackGivesTheRecordBack) {
  BadData full;
  full.id = 0x0E00001A;
  // Fills the table to 65535 pairs, the most a 16-bit count can state. The factor 3 keeps the keys
  // distinct.
  for (std::uint32_t key = 0; key < 65535; ++key) full.bad[key * 3 + 1] = key % 3;
  const BadData records[] = {{}, {0x0E00001A, {{0xFFFFFFFF, 0xFFFFFFFF}, {0, 1}}}, full};
  for (const BadData& record : records) {
    auto back = BadData::unpack(testing::encode(record));
    ASSERT_TRUE(back.has_value()) << debug_string(back.error());
    EXPECT_EQ(*back, record);
  }
}

}  // namespace
}  // namespace vennick::dat
