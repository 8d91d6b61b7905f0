// The limit on the strings of one record (vennick/dat/string_limit.hpp):
// 16,384 strings plus one per 16 bytes those strings take, over all the
// record's lists, refused at the count of the list that goes past it.

#include "vennick/dat/string_limit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "vennick/dat/record.hpp"
#include "writer/large_records.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat {
namespace {

/// The most empty strings (one byte each) the limit lets one record hold.
constexpr std::uint32_t kMostEmpty = 17476;
static_assert(kMostEmpty <= max_strings_in_record(kMostEmpty) &&
              kMostEmpty + 1 > max_strings_in_record(kMostEmpty + 1));

/// A TabooTable of two entries of `first` and `second` empty patterns.
Bytes taboo_of_two_entries(std::uint32_t first, std::uint32_t second) {
  Bytes out = {0x1E, 0x00, 0x00, 0x0E, 0x00, 2};
  for (const auto& [key, count] : {std::pair{1u, first}, std::pair{2u, second}}) {
    testing::append_le_u32(out, key);
    testing::append_le_u32(out, 0);
    testing::append_le_u16(out, 0);
    testing::append_le_u32(out, count);
    out.resize(out.size() + count, 0);
  }
  return out;
}

struct LimitCase {
  std::string name;
  RecordType type;
  std::function<Bytes()> make;
  /// The position of the count that goes past the limit; 0: the record parses.
  std::uint64_t refused_at;
};

class StringLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(StringLimit, RefusesTheListThatGoesPastIt) {
  const LimitCase& c = GetParam();
  const Bytes bytes = c.make();
  const auto record = parse_record(c.type, bytes);
  if (c.refused_at == 0) {
    ASSERT_TRUE(record.has_value()) << debug_string(record.error());
    return;
  }
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().kind(), ReadError::Kind::Assertion);
  EXPECT_EQ(record.error().message(), "more strings than their bytes may hold");
  EXPECT_EQ(record.error().position(), c.refused_at);
}

// A TabooTable entry's count lies at 16 (6 bytes of header, then the key,
// unknown1 and unknown2); a NameFilterTable block's group count at 27.
INSTANTIATE_TEST_SUITE_P(
    Records, StringLimit,
    ::testing::Values(LimitCase{"taboo_most_empty", RecordType::TabooTable,
                                [] { return testing::taboo_of_empty_patterns(kMostEmpty); }, 0},
                      LimitCase{"taboo_one_empty_more", RecordType::TabooTable,
                                [] { return testing::taboo_of_empty_patterns(kMostEmpty + 1); }, 16},
                      LimitCase{"taboo_millions_empty", RecordType::TabooTable,
                                [] { return testing::taboo_of_empty_patterns(16'000'000); }, 16},
                      LimitCase{"taboo_long_patterns_any_count", RecordType::TabooTable,
                                [] { return testing::taboo_of_long_patterns(1 << 20, 'p'); }, 0},
                      LimitCase{"taboo_two_entries_together", RecordType::TabooTable,
                                [] { return taboo_of_two_entries(9000, 9000); }, 16 + 9000 + 14},
                      LimitCase{"taboo_two_entries_within", RecordType::TabooTable,
                                [] { return taboo_of_two_entries(9000, 8476); }, 0},
                      LimitCase{"names_most_empty", RecordType::NameFilterTable,
                                [] { return testing::name_filter_of_empty_groups(kMostEmpty); }, 0},
                      LimitCase{"names_one_empty_more", RecordType::NameFilterTable,
                                [] { return testing::name_filter_of_empty_groups(kMostEmpty + 1); }, 27},
                      LimitCase{"names_millions_empty", RecordType::NameFilterTable,
                                [] { return testing::name_filter_of_empty_groups(16'000'000); }, 27},
                      LimitCase{"names_wide_groups_any_count", RecordType::NameFilterTable,
                                [] { return testing::name_filter_of_wide_groups(1 << 20); }, 0}),
    [](const ::testing::TestParamInfo<LimitCase>& case_info) { return case_info.param.name; });

TEST(StringLimit, ARecordEncodedAgainReadsBack) {
  // The limit counts the strings' bytes, not bytes the parser skips: a
  // table at the limit, written again by the encoder, still parses.
  Bytes bytes = testing::taboo_of_empty_patterns(kMostEmpty);
  bytes.resize(bytes.size() + 4096, 0);  // ignored after the last entry
  const auto table = TabooTable::unpack(bytes);
  ASSERT_TRUE(table.has_value());
  const auto again = TabooTable::unpack(testing::encode(*table));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *table);
}

}  // namespace
}  // namespace vennick::dat
