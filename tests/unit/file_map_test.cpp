// FileMap: the directory's read-only map, built from entries in walk order.

#include "vennick/dat/file_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vennick::dat {
namespace {

DatFileEntry entry(std::uint32_t id, std::uint32_t timestamp = 0) {
  return DatFileEntry{.bit_flags = 0, .id = id, .offset = 1024, .size = 10, .timestamp = timestamp, .version = 0};
}

FileMap map_of(const std::vector<DatFileEntry>& walk_order) {
  std::vector<FileMapElement> entries;
  std::uint32_t met = 0;
  for (const DatFileEntry& e : walk_order) entries.push_back(FileMapElement{met++, e});
  return FileMap(std::move(entries));
}

TEST(FileMapTest, IteratesInAscendingIdOrderAndKeepsTheLastOfARepeatedId) {
  const FileMap map = map_of({entry(30, 1), entry(10, 2), entry(20, 3), entry(10, 4), entry(0xFFFFFFFF, 5), entry(0, 6),
                              entry(10, 7), entry(30, 8)});
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
  for (const auto& [id, e] : map) {
    EXPECT_EQ(id, e.id);
    seen.emplace_back(id, e.timestamp);
  }
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {0, 6}, {10, 7}, {20, 3}, {30, 8}, {0xFFFFFFFF, 5}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(map.size(), 5u);
  EXPECT_FALSE(map.empty());
}

// Enough ids, spread like an archive's (shared high bytes), for lookups to
// collide and probes to wrap around the index.
TEST(FileMapTest, FindsEveryIdItHoldsAndNoOther) {
  std::vector<DatFileEntry> walk;
  for (std::uint32_t i = 0; i < 20000; ++i) walk.push_back(entry(0x06000000 + 3 * ((i * 7919) % 20000), i));
  const FileMap map = map_of(walk);
  ASSERT_EQ(map.size(), 20000u);
  EXPECT_TRUE(std::is_sorted(map.begin(), map.end(), [](const auto& a, const auto& b) { return a.first < b.first; }));
  for (const DatFileEntry& e : walk) {
    const auto found = map.find(e.id);
    ASSERT_NE(found, map.end()) << e.id;
    EXPECT_EQ(found->second, e);
    EXPECT_EQ(&map.at(e.id), &found->second);
    EXPECT_TRUE(map.contains(e.id));
    EXPECT_EQ(map.count(e.id), 1u);
    EXPECT_FALSE(map.contains(e.id + 1)) << e.id + 1;
    EXPECT_EQ(map.find(e.id + 2), map.end());
  }
}

// Sizes around the runs a lookup narrows to first: every id is found, and
// ids below, between and above them are not.
TEST(FileMapTest, FindsIdsAtEveryEdgeOfTheSearch) {
  for (const std::uint32_t count : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 100u}) {
    std::vector<DatFileEntry> walk;
    for (std::uint32_t i = 1; i <= count; ++i) walk.push_back(entry(10 * i, i));
    const FileMap map = map_of(walk);
    for (std::uint32_t i = 1; i <= count; ++i) {
      ASSERT_NE(map.find(10 * i), map.end()) << count << " entries, id " << 10 * i;
      EXPECT_EQ(map.find(10 * i)->second.timestamp, i);
      EXPECT_FALSE(map.contains(10 * i - 1)) << count << " entries, id " << 10 * i - 1;
      EXPECT_FALSE(map.contains(10 * i + 1)) << count << " entries, id " << 10 * i + 1;
    }
    EXPECT_FALSE(map.contains(0));
    EXPECT_FALSE(map.contains(0xFFFFFFFF));
  }
}

// The array's order is the walk's gathering order; which of two entries
// with one id counts is decided by the order the walk met them, given in
// `first`.
TEST(FileMapTest, KeepsTheEntryMetLastWhateverItsPlaceInTheArray) {
  std::vector<FileMapElement> entries;
  entries.push_back(FileMapElement{2, entry(10, 1)});
  entries.push_back(FileMapElement{0, entry(10, 2)});
  entries.push_back(FileMapElement{1, entry(5, 3)});
  const FileMap map(std::move(entries));
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(10).timestamp, 1u);
  EXPECT_EQ(map.begin()->first, 5u);
  EXPECT_EQ((map.begin() + 1)->first, 10u);
}

TEST(FileMapTest, AtThrowsOutOfRangeForAnAbsentId) {
  const FileMap map = map_of({entry(5)});
  EXPECT_EQ(map.at(5), entry(5));
  EXPECT_THROW((void)map.at(6), std::out_of_range);
  const FileMap empty;
  EXPECT_THROW((void)empty.at(0), std::out_of_range);
}

TEST(FileMapTest, EmptyAndMovedFromMapsHoldNothing) {
  const FileMap empty = map_of({});
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.begin(), empty.end());
  EXPECT_FALSE(empty.contains(0));

  FileMap source = map_of({entry(1), entry(2)});
  const FileMap moved = std::move(source);
  EXPECT_EQ(moved.size(), 2u);
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): a moved-from map is empty by contract
  EXPECT_EQ(source.find(1), source.end());
  EXPECT_TRUE(moved == map_of({entry(2), entry(1)}));
  EXPECT_FALSE(moved == map_of({entry(2)}));
}

}  // namespace
}  // namespace vennick::dat
