// The record fuzz targets' checks (fuzz/record_target.hpp), with their heap
// meter, on records of 16 MB whose counts are honest: the fuzzer's inputs
// are a few KiB, where the bound's constant hides any cost per element. A
// broken property aborts, as it does in the fuzzer.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "record_target.hpp"
#include "writer/large_records.hpp"

namespace vennick::dat::testing {
namespace {

constexpr std::uint64_t kRecord = std::uint64_t{16} << 20;

struct HeapCase {
  std::string name;
  std::function<Bytes()> make;
  std::function<int(const Bytes&)> check;
};

template <RecordType type>
std::function<int(const Bytes&)> checked() {
  return [](const Bytes& bytes) {
    fuzz::fuzz_record<type>(bytes.data(), bytes.size());
    return 0;
  };
}

TEST(RecordHeapBound, HoldsOnRecordsOf16MB) {
  const auto taboo = checked<RecordType::TabooTable>();
  const auto names = checked<RecordType::NameFilterTable>();
  const HeapCase cases[] = {
      {"taboo_over_the_limit", [] { return taboo_of_empty_patterns(16'000'000); }, taboo},
      {"taboo_empty_at_the_limit",
       [] { return taboo_of_empty_patterns(static_cast<std::uint32_t>(kStringsInAnyRecord * 16 / 15)); }, taboo},
      {"taboo_long_at_the_limit", [] { return taboo_of_long_patterns(kRecord, 'x'); }, taboo},
      {"taboo_wide_at_the_limit", [] { return taboo_of_wide_patterns(kRecord); }, taboo},
      {"names_over_the_limit", [] { return name_filter_of_empty_groups(16'000'000); }, names},
      {"names_wide_at_the_limit", [] { return name_filter_of_wide_groups(kRecord); }, names},
      {"textures", [] { return texture_of_ids(4'000'000, 0x06000001); }, checked<RecordType::RenderTexture>()},
      {"quality_filter", [] { return quality_filter_of_ids(4'000'000, 7); }, checked<RecordType::QualityFilter>()},
  };
  for (const HeapCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::fprintf(stderr, "%s\n", c.name.c_str());  // before a broken property aborts
    const Bytes bytes = c.make();
    EXPECT_EQ(c.check(bytes), 0);
  }
}

}  // namespace
}  // namespace vennick::dat::testing
