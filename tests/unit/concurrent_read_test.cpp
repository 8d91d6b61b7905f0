// Many readers at once: several threads fetch every file of one open archive
// at the same time and get exactly the bytes a single thread gets. The build
// under ThreadSanitizer runs this test too (scripts/test.d/40-tsan).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <latch>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/temp_dir.hpp"
#include "vennick/dat/database.hpp"
#include "vennick/dat/file_reader.hpp"
#include "writer/archive_writer.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat {
namespace {

using testing::ArchiveBuilder;
using testing::ChainLayout;

constexpr std::uint32_t kFileCount = 1500;
constexpr unsigned kThreads = 4;

/// A writer-made archive shaped like a real one: mostly small files, some
/// large, a third of them compressed, some chains fragmented, a deep enough
/// directory, and one record of each fixed-id type.
testing::ArchiveImage realistic_archive() {
  ArchiveBuilder builder;
  std::uint32_t state = 7;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (std::uint32_t i = 0; i < kFileCount; ++i) {
    const std::uint32_t roll = next() % 100;
    const std::size_t size = roll < 70 ? next() % 2000 : roll < 97 ? 2000 + next() % 30000 : 100000 + next() % 200000;
    const bool compressed = i % 3 == 0;
    const Bytes data = compressed ? testing::text_like_bytes(size, i) : testing::patterned_bytes(size, i);
    const ChainLayout layout = i % 5 == 0 ? ChainLayout::Fragmented : ChainLayout::Contiguous;
    builder.add_file(0x06000000 + i * 7, data, {.compressed = compressed, .layout = layout});
  }
  builder.add_file(0x0E00001A, testing::encode(BadData{0x0E00001A, {{1, 1}, {2, 1}}}));
  builder.add_file(0x0E00001E, testing::encode(TabooTable{0x0E00001E, {{1, {0, 0, {"word"}}}}}), {.compressed = true});
  return builder.build();
}

TEST(ConcurrentReadTest, ThreadsReadingAtOnceGetWhatOneThreadGets) {
  const testing::TempDir dir;
  const std::filesystem::path path = dir.file("realistic.dat");
  realistic_archive().write(path);
  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db.has_value()) << db.error();

  std::vector<std::uint32_t> ids;
  for (const auto& [id, entry] : db->files()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  std::unordered_map<std::uint32_t, Bytes> expected;
  for (std::uint32_t id : ids) {
    auto file = db->get_file(id);
    ASSERT_TRUE(file.has_value()) << file.error();
    expected.emplace(id, std::move(*file));
  }

  // Each thread starts at its own place in the id list, so that different
  // files are read at the same moment as well as the same ones; half read
  // through a FileReader of their own, reusing a buffer.
  std::latch start(kThreads);
  std::vector<std::size_t> mismatches(kThreads, 0);
  std::vector<std::thread> readers;
  for (unsigned t = 0; t < kThreads; ++t) {
    readers.emplace_back([&, t] {
      start.arrive_and_wait();
      Bytes reused;
      FileReader reader(*db);
      for (std::size_t k = 0; k < ids.size(); ++k) {
        const std::uint32_t id = ids[(k + t * ids.size() / kThreads) % ids.size()];
        if (t % 2 == 0) {
          auto file = db->get_file(id);
          if (!file || *file != expected.at(id)) ++mismatches[t];
        } else {
          auto done = reader.get_file_into(id, reused);
          if (!done || reused != expected.at(id)) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  for (unsigned t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0u) << "thread " << t;
}

}  // namespace
}  // namespace vennick::dat
