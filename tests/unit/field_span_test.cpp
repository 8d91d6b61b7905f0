// Field annotation: parse_record with a FieldSink reports where each field
// of each record type lies, gives the same record as the plain parse, and
// on a failed parse reports what was read before the failure.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "vennick/dat/record.hpp"
#include "writer/demo_archive.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat {
namespace {

using testing::encode;

/// Every span reported, by path (a path reported twice fails the test).
std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> annotate(RecordType type, const Bytes& bytes,
                                                                        bool expect_success = true) {
  // Keyed by path, so spans come back in path order rather than the order the parser reported
  // them. A test therefore checks where a field lies, not when it was reported.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> spans;
  auto record = parse_record(type, bytes, [&](const FieldSpan& span) {
    // The key is an owned string, so it outlives the callback. emplace leaves an existing key
    // alone and returns false, which is how a repeated path is caught.
    EXPECT_TRUE(spans.emplace(std::string(span.path), std::pair{span.offset, span.length}).second)
        << "twice: " << span.path;
    // A span may end exactly at the end of the input, as a record's last field does. On a cut
    // input the limit is the shortened size.
    EXPECT_LE(span.offset + span.length, bytes.size()) << span.path;
  });
  // EXPECT rather than ASSERT: gtest's fatal assertions return without a value, which a function
  // returning a map cannot do.
  EXPECT_EQ(record.has_value(), expect_success);
  if (record) {
    auto plain = parse_record(type, bytes);
    // The check on plain comes first, so a plain parse that fails is reported as a failure and not
    // dereferenced.
    EXPECT_TRUE(plain && *plain == *record);
  }
  return spans;
}

struct Expected {
  const char* path;
  std::uint64_t offset;
  std::uint64_t length;
};

// Checks only the paths listed; further spans in the map pass unnoticed. A test that needs a path
// to be absent must say so itself.
void expect_spans(const std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>& spans,
                  std::initializer_list<Expected> expected) {
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.path);
    auto it = spans.find(e.path);
    // A missing path leaves this helper at once, since the next line dereferences the iterator.
    // Later expectations are then skipped, but the calling test goes on.
    ASSERT_NE(it, spans.end());
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(it->second, (std::pair{e.offset, e.length}));
  }
}

// A list stored right behind its count has a span that covers both: textures starts at 9 with its
// count, and 4 + 2 * 4 gives 12.
TEST(FieldSpan, RenderTexture) {
  RenderTexture r;
  r.id = 0x15000001;
  r.unknown = -1;
  r.unknown_byte = 7;
  r.textures = {0x05000001, 0x05000002};
  expect_spans(annotate(RecordType::RenderTexture, encode(r)), {{"id", 0, 4},
                                                                {"unknown", 4, 4},
                                                                {"unknown_byte", 8, 1},
                                                                {"textures", 9, 12},
                                                                {"textures.count", 9, 4},
                                                                {"textures[0]", 13, 4},
                                                                {"textures[1]", 17, 4}});
}

// Here the counts lie apart from their lists, so a list's span holds its values alone. The eighth
// count is at 4 + 7 * 4 = 32, and the first values follow at 36.
TEST(FieldSpan, QualityFilter) {
  QualityFilter q;
  q.id = 0x0E010001;
  q.int_stat_filter = {1, 2};
  q.skill_stat_filter = {3};
  // id, eight counts, the first group's lists (8 bytes), three counts, the second's (4 bytes).
  expect_spans(annotate(RecordType::QualityFilter, encode(q)), {{"id", 0, 4},
                                                                {"int_stat_filter.count", 4, 4},
                                                                {"position_stat_filter.count", 32, 4},
                                                                {"int_stat_filter", 36, 8},
                                                                {"int_stat_filter[1]", 40, 4},
                                                                {"attribute_stat_filter.count", 44, 4},
                                                                {"skill_stat_filter.count", 52, 4},
                                                                {"skill_stat_filter", 56, 4},
                                                                {"skill_stat_filter[0]", 56, 4}});
}

TEST(FieldSpan, TabooTable) {
  TabooTable t;
  t.id = 0x0E00001E;
  // The 9 in the paths is the entry's key, not its position. The patterns take 4 + 3 + 4 = 11
  // bytes, the entry 4 + 4 + 2 + 11 = 21, and entries adds its one-byte count for 22.
  t.entries[9] = TabooTableEntry{3, 1, {"ab", "<i>"}};
  // Patterns: a one-byte length, then the characters.
  expect_spans(annotate(RecordType::TabooTable, encode(t)), {{"id", 0, 4},
                                                             {"unused_byte", 4, 1},
                                                             {"entries.count", 5, 1},
                                                             {"entries", 5, 22},
                                                             {"entries[9]", 6, 21},
                                                             {"entries[9].key", 6, 4},
                                                             {"entries[9].unknown1", 10, 4},
                                                             {"entries[9].unknown2", 14, 2},
                                                             {"entries[9].banned_patterns", 16, 11},
                                                             {"entries[9].banned_patterns.count", 16, 4},
                                                             {"entries[9].banned_patterns[0]", 20, 3},
                                                             {"entries[9].banned_patterns[1]", 23, 4}});
}

TEST(FieldSpan, NameFilterTable) {
  const Bytes bytes = encode(testing::plausible_name_filter_table());
  const auto spans = annotate(RecordType::NameFilterTable, bytes);
  // One language (key 1), four rules, no extra characters, three two-letter groups.
  expect_spans(spans, {{"id", 0, 4},
                       {"language_data.count", 4, 1},
                       {"language_data.unused_byte", 5, 1},
                       {"language_data[1].key", 6, 4},
                       {"language_data[1].maximum_same_characters_in_a_row", 10, 4},
                       {"language_data[1].vowel_containing_substring_length", 22, 4},
                       {"language_data[1].extra_allowed_characters", 26, 1},
                       {"language_data[1].compound_letter_groups.count", 27, 4},
                       {"language_data[1].compound_letter_groups[0]", 31, 5},
                       {"language_data[1].compound_letter_groups[2]", 41, 5}});
  // The table is all that follows the four-byte id, so its length is taken from the encoded size.
  EXPECT_EQ(spans.at("language_data").second, bytes.size() - 4);
}

TEST(FieldSpan, BadData) {
  BadData b;
  b.id = 0x0E00001A;
  // One pair takes 8 bytes, key and value; with the two 16-bit words before it, bad spans 12.
  b.bad[7] = 1;
  expect_spans(annotate(RecordType::BadData, encode(b)),
               {{"id", 0, 4}, {"bad", 4, 12}, {"bad.count", 4, 2}, {"bad.bucket_size", 6, 2}, {"bad[7]", 8, 8}});
}

TEST(FieldSpan, AFailedParseReportsWhatWasReadBeforeIt) {
  RenderTexture r;
  r.id = 0x15000001;
  r.textures = {1, 2, 3};
  Bytes bytes = encode(r);
  // The full record is 13 + 3 * 4 = 25 bytes. At 23 the first two ids are still whole, and only
  // the third, at 21, is short.
  bytes.resize(bytes.size() - 2);  // the last texture id is cut
  const auto spans = annotate(RecordType::RenderTexture, bytes, false);
  expect_spans(spans, {{"id", 0, 4}, {"unknown", 4, 4}, {"unknown_byte", 8, 1}, {"textures.count", 9, 4}});
  // Even a whole element goes unreported when its list fails, though the list's count was
  // reported.
  EXPECT_FALSE(spans.contains("textures[0]"));  // the list never finished
}

}  // namespace
}  // namespace vennick::dat
