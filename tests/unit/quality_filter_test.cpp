/*
 * Checks how QualityFilter is read from bytes, and that the test encoder and unpack agree. The
 * record is all 32-bit little-endian words: the id, eight counts, the values of those eight lists,
 * three more counts, then the values of the last three lists. Most inputs are therefore written as
 * word lists through u32_bytes, and kThreeLists with three_lists_record gives one record in stored
 * and parsed form. Input that ends early must give a bare EndOfData, however large the count that
 * asked for more.
 */
#include "vennick/dat/file_type/quality_filter.hpp"

#include <gtest/gtest.h>

#include "support/address_space_limit.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat {
namespace {

Bytes u32_bytes(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (std::uint32_t v : values) testing::append_le_u32(out, v);
  return out;
}

// id 0x0E010001; int_stat_filter [17], bool_stat_filter [34] and
// skill_stat_filter [51]. The value 17 sits at offset 36, after all eight
// counts, and the count of skill_stat_filter at offset 52.
const Bytes kThreeLists = testing::join({
    {0x01, 0x00, 0x01, 0x0E},
    u32_bytes({1, 0, 1, 0, 0, 0, 0, 0}),
    {0x11, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00},
    u32_bytes({0, 0, 1}),
    {0x33, 0x00, 0x00, 0x00},
});

// Has values on both sides of the split: the int and bool lists belong to the first eight counts,
// the skill list to the last three.
QualityFilter three_lists_record() {
  QualityFilter r;
  r.id = 0x0E010001;
  r.int_stat_filter = {17};
  r.bool_stat_filter = {34};
  r.skill_stat_filter = {51};
  return r;
}

TEST(QualityFilterUnpack, ParsesWellFormedRecords) {
  QualityFilter all_ones;
  all_ones.id = 0x0E01FFFF;
  // The position list is the eighth, the last of the first group, and the attribute list opens the
  // second group, so these two sit on either side of the second set of counts.
  all_ones.position_stat_filter = {0xFFFFFFFF};
  all_ones.attribute_stat_filter = {0xFFFFFFFF, 0xFFFFFFFF};

  struct Case {
    const char* name;
    Bytes data;
    QualityFilter expected;
  };
  // 48 bytes are twelve words, the id and eleven counts, which makes this the smallest complete
  // record. It also shows that an id of zero is accepted.
  const Case cases[] = {
      {"48 zero bytes", Bytes(48, 0x00), QualityFilter{}},
      {"three lists", kThreeLists, three_lists_record()},
      {"trailing bytes ignored", testing::join({kThreeLists, Bytes(9, 0xEE)}), three_lists_record()},
      {"all-ones values kept",
       u32_bytes({0x0E01FFFF, 0, 0, 0, 0, 0, 0, 0, 1, 0xFFFFFFFF, 2, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF}), all_ones},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = QualityFilter::unpack(c.data);
    ASSERT_TRUE(record.has_value()) << debug_string(record.error());
    EXPECT_EQ(*record, c.expected);
  }
}

// A cut anywhere (inside the id, a count or a value, including 47 zero bytes
// with no room for the last count) fails with a bare EndOfData.
TEST(QualityFilterUnpack, EveryTruncationFailsWithBareEndOfData) {
  const Bytes zeros(48, 0x00);
  for (const Bytes* record : {&kThreeLists, &zeros}) {
    for (std::size_t length = 0; length < record->size(); ++length) {
      SCOPED_TRACE(length);
      auto parsed = QualityFilter::unpack(ByteSpan(*record).first(length));
      // Must stop the test on failure, because calling error() on a result that holds a value is
      // undefined.
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), ReadError::end_of_data());
    }
  }
}

TEST(QualityFilterUnpack, CorruptCountFailsWithEndOfData) {
  struct Case {
    const char* name;
    Bytes data;
  };
  // In the last row the final count is 5 and 16 bytes follow, enough for four values, so only the
  // fifth read can fail. The first row fails in the first group of lists, before the last three
  // counts are reached.
  const Case cases[] = {
      {"largest first count", testing::join({u32_bytes({0, 0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0}), Bytes(16, 0)})},
      {"largest last count", testing::join({u32_bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF}), Bytes(16, 0)})},
      {"count one past the data", testing::join({u32_bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}), Bytes(16, 0)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = QualityFilter::unpack(c.data);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error(), ReadError::end_of_data());
  }
}

// The count is passed in and not read from the data, as the record stores its counts apart from
// the values. Two values move the cursor 8 bytes and leave the ninth byte unread, a count of 0
// moves nothing, and three values would need 12 of the 9 bytes.
TEST(QualityFilterReadU32Array, ReadsCountValuesFromTheCursor) {
  const Bytes data = {0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x09};
  Reader reader(data);
  auto values = read_u32_array(reader, 2);
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(*values, (std::vector<std::uint32_t>{1, 0xFFFFFFFF}));
  EXPECT_EQ(reader.position(), 8u);

  Reader empty_list(data);
  auto none = read_u32_array(empty_list, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(empty_list.position(), 0u);

  Reader short_data(data);
  EXPECT_EQ(read_u32_array(short_data, 3), std::unexpected(ReadError::end_of_data()));
}

TEST(QualityFilterRoundTrip, EncodeThenUnpackGivesTheRecordBack) {
  EXPECT_EQ(testing::encode(three_lists_record()), kThreeLists);
  QualityFilter every_list;
  every_list.id = 0x0E010042;
  std::uint32_t next = 1;
  // Gives each list its own length and values: the first holds 100, the second 200 and 201, the
  // eleventh 1100 to 1110. Two lists swapped, or a count paired with the wrong list, would then
  // break the comparison.
  for (auto* list :
       {&every_list.int_stat_filter, &every_list.int64_stat_filter, &every_list.bool_stat_filter,
        &every_list.float_stat_filter, &every_list.did_stat_filter, &every_list.iid_stat_filter,
        &every_list.string_stat_filter, &every_list.position_stat_filter, &every_list.attribute_stat_filter,
        &every_list.attribute_2nd_stat_filter, &every_list.skill_stat_filter}) {
    for (std::uint32_t i = 0; i < next; ++i) list->push_back(next * 100 + i);
    ++next;
  }
  auto back = QualityFilter::unpack(testing::encode(every_list));
  ASSERT_TRUE(back.has_value()) << debug_string(back.error());
  EXPECT_EQ(*back, every_list);
}

// A new list needs an entry in both arrays here, at its storage position, because the loop runs to
// kListCount and indexes them with it.
TEST(QualityFilterLists, NamesEachListInStorageOrder) {
  QualityFilter r;
  const std::vector<std::uint32_t>* fields[] = {
      &r.int_stat_filter,       &r.int64_stat_filter,         &r.bool_stat_filter,   &r.float_stat_filter,
      &r.did_stat_filter,       &r.iid_stat_filter,           &r.string_stat_filter, &r.position_stat_filter,
      &r.attribute_stat_filter, &r.attribute_2nd_stat_filter, &r.skill_stat_filter,
  };
  const char* names[] = {"int_stat_filter",           "int64_stat_filter",    "bool_stat_filter",
                         "float_stat_filter",         "did_stat_filter",      "iid_stat_filter",
                         "string_stat_filter",        "position_stat_filter", "attribute_stat_filter",
                         "attribute_2nd_stat_filter", "skill_stat_filter"};
  const auto lists = r.lists();
  for (std::size_t k = 0; k < QualityFilter::kListCount; ++k) {
    EXPECT_EQ(lists[k].name, names[k]);
    // Compares addresses, not contents: all the lists are empty here, so equal values would prove
    // nothing. An entry must refer to the record's own field and not to a copy.
    EXPECT_EQ(&lists[k].values, fields[k]) << names[k];
  }
}

// Under a cap of a few hundred MiB, reserving for 2^32 - 1 values (16 GiB)
// would fail to allocate instead of failing with EndOfData.
TEST(QualityFilterAllocation, LargestCountReservesNothingNearItsSize) {
  if (!testing::kCanCapAddressSpace) GTEST_SKIP() << "sanitizer reserves the address space";
  const Bytes data = testing::join({u32_bytes({0x0E010001, 0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0}), Bytes(64, 0)});
  // The cap is applied in a child process and ends with it, and the exit code shows that the parse
  // failed with EndOfData and not with a failed allocation.
  EXPECT_EXIT(testing::exit_with_capped_parse_outcome([&] { return QualityFilter::unpack(data); }),
              ::testing::ExitedWithCode(testing::kFailedWithEndOfData), "");
}

}  // namespace
}  // namespace vennick::dat
