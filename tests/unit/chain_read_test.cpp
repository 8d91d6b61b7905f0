// Block chains: the chain rules on their own, and read_file_data against a
// block-by-block reference on long chains damaged at the edges of the runs
// that the reader fetches in one call: the database's own reads, and a
// FileReader's with a cold and a warm read window.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "block_chain.hpp"  // the chain rules are internal (vennick_dat_internal)
#include "support/temp_dir.hpp"
#include "vennick/dat/database.hpp"
#include "vennick/dat/file_reader.hpp"
#include "writer/archive_writer.hpp"
#include "writer/crafted_archives.hpp"

namespace vennick::dat {
namespace {

using detail::ChainCursor;

// ---- The chain rules ----------------------------------------------------------

struct TakeCase {
  std::string name;
  std::uint32_t block_size;
  std::size_t remaining;
  std::uint32_t next;
  std::expected<std::size_t, DatError::Kind> taken;
};

class ChainRulesTest : public ::testing::TestWithParam<TakeCase> {};

TEST_P(ChainRulesTest, ABlockGivesWhatTheRulesSay) {
  const TakeCase& c = GetParam();
  const ChainCursor chain(c.block_size, 1024, c.remaining);
  const auto taken = chain.take(c.next);
  if (c.taken) {
    EXPECT_EQ(taken, *c.taken);
  } else {
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().kind(), c.taken.error());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChainRulesTest,
    ::testing::Values(TakeCase{"FullBlockWhenMoreFollows", 256, 1000, 2048, 252},
                      TakeCase{"WhatIsLeftInTheCompletingBlock", 256, 100, 2048, 100},
                      TakeCase{"LastBlockGivesEverythingLeft", 256, 1000, 0, 1000},
                      TakeCase{"NoDataRoomWithANextBlock", 4, 10, 2048, std::unexpected(DatError::Kind::Corruption)},
                      TakeCase{"NoDataRoomButLast", 4, 10, 0, 10},
                      TakeCase{"ZeroBlockSize", 0, 10, 8, std::unexpected(DatError::Kind::Corruption)}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(ChainRulesTest, CursorMovesBlockByBlockAndStopsWhenComplete) {
  ChainCursor chain(256, 1024, 600);
  EXPECT_FALSE(chain.complete());
  EXPECT_FALSE(chain.completes_in_this_block());
  EXPECT_EQ(chain.span_of(600), 600u + 3 * 4);
  EXPECT_EQ(chain.adjacent_block(), 1280u);
  chain.advance(1280, 252);
  EXPECT_TRUE(chain.in_order());
  chain.advance(4096, 252);
  EXPECT_FALSE(chain.in_order());
  EXPECT_EQ(chain.previous(), 1280u);
  EXPECT_EQ(chain.block(), 4096u);
  EXPECT_EQ(chain.data_at(), 4100u);
  EXPECT_TRUE(chain.completes_in_this_block());
  chain.advance(0, 96);
  EXPECT_TRUE(chain.complete());
  EXPECT_EQ(chain.gathered(), 600u);
}

// ---- Reads against a block-by-block reference -------------------------------------

constexpr std::uint32_t kBlockSize = 64;
constexpr std::uint32_t kData = kBlockSize - 4;
constexpr std::size_t kBlocks = 1300;  // more than two runs of 512 blocks

/// Follows the chain in `image` one block at a time, reading the word and
/// the data each block gives exactly as the format's rules say.
std::expected<Bytes, DatError::Kind> reference_read(const Bytes& image, std::uint64_t offset, std::size_t size) {
  Bytes out;
  std::uint64_t block = offset;
  while (out.size() < size) {
    if (block + 4 > image.size()) return std::unexpected(DatError::Kind::Io);
    const std::uint32_t next = le::u32(image.data() + block);
    const std::size_t take = next == 0 ? size - out.size() : std::min<std::size_t>(size - out.size(), kData);
    if (block + 4 + take > image.size()) return std::unexpected(DatError::Kind::Io);
    out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(block + 4),
               image.begin() + static_cast<std::ptrdiff_t>(block + 4 + take));
    block = next;
  }
  return out;
}

struct DamageCase {
  std::string name;
  /// Changes the image of a chain of kBlocks contiguous blocks.
  std::function<void(testing::ArchiveImage&, const testing::ChainPlacement&)> damage;
};

/// Block `k`'s word jumps `to` another chain's block.
DamageCase jump_at(std::size_t k) {
  return {fmt::format("JumpAfterBlock{}", k), [k](testing::ArchiveImage& image, const testing::ChainPlacement& c) {
            image.set_next_block(c.blocks[k], c.blocks[k] + 3 * kBlockSize * (k % 2 == 0 ? 1 : 0) + 2 * kBlockSize);
          }};
}
DamageCase ends_at(std::size_t k) {
  return {fmt::format("LastBlockAt{}", k), [k](testing::ArchiveImage& image, const testing::ChainPlacement& c) {
            image.set_next_block(c.blocks[k], 0);
          }};
}
DamageCase points_past_the_end_at(std::size_t k) {
  return {fmt::format("PastTheEndAfterBlock{}", k),
          [k](testing::ArchiveImage& image, const testing::ChainPlacement& c) {
            image.set_next_block(c.blocks[k], 0xFFFFFF00u);
          }};
}
DamageCase cut_at(std::size_t k) {
  return {fmt::format("FileEndsInBlock{}", k), [k](testing::ArchiveImage& image, const testing::ChainPlacement& c) {
            image.bytes.resize(c.blocks[k] + 10);
          }};
}

class ChainReadTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ChainReadTest, ReadsWhatTheBlockByBlockReferenceReads) {
  testing::ArchiveBuilder builder;
  builder.header().block_size = kBlockSize;
  const testing::ChainPlacement before = builder.store_chain(testing::patterned_bytes(3 * kData, 1));
  const testing::ChainPlacement chain = builder.store_chain(testing::patterned_bytes(kBlocks * kData, 2));
  builder.store_chain(testing::patterned_bytes(40 * kData, 3));
  testing::ArchiveImage image = builder.build();
  GetParam().damage(image, chain);
  testing::TempDir dir;
  const auto path = dir.file("chains.dat");
  image.write(path);
  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());

  // 100 * kBlockSize + 2: a read into a buffer with no room after it lands
  // the chunk's data there and its tail in a side buffer; here block 100's
  // word straddles them.
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{100} * kBlockSize + 2, std::size_t{kData} * 512, std::size_t{kData} * 512 + 1,
        std::size_t{kData} * kBlocks - 7, std::size_t{kData} * kBlocks}) {
    const auto wanted = reference_read(image.bytes, chain.first_block(), size);
    const auto check = [&](const std::expected<Bytes, DatError>& got, std::string_view window) {
      if (wanted) {
        ASSERT_TRUE(got.has_value()) << window << ", size " << size << ": " << debug_string(got.error());
        EXPECT_TRUE(*got == *wanted) << window << ", size " << size;
      } else {
        ASSERT_FALSE(got.has_value()) << window << ", size " << size;
        EXPECT_EQ(got.error().kind(), wanted.error()) << window << ", size " << size;
      }
    };
    check(db->read_file_data(chain.first_block(), static_cast<std::uint32_t>(size)), "no window");
    // A new reader has a cold window; the chain just before leaves a reader's
    // window reading ahead of a front-to-back pass.
    Bytes got;
    FileReader cold(*db);
    const auto cold_read = cold.read_file_data_into(chain.first_block(), static_cast<std::uint32_t>(size), got);
    check(cold_read ? std::expected<Bytes, DatError>(got) : std::unexpected(cold_read.error()), "cold window");
    FileReader warm(*db);
    ASSERT_TRUE(warm.read_file_data_into(before.first_block(), before.size, got).has_value());
    const auto warm_read = warm.read_file_data_into(chain.first_block(), static_cast<std::uint32_t>(size), got);
    check(warm_read ? std::expected<Bytes, DatError>(got) : std::unexpected(warm_read.error()), "warm window");
    Bytes exact(size);
    const auto into = db->read_file_data_into(chain.first_block(), std::span<std::uint8_t>(exact));
    check(into ? std::expected<Bytes, DatError>(std::move(exact)) : std::unexpected(into.error()),
          "no room after the buffer");
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, ChainReadTest,
                         ::testing::Values(DamageCase{"Intact", [](auto&, const auto&) {}}, jump_at(0), jump_at(1),
                                           jump_at(510), jump_at(511), jump_at(512), ends_at(0), ends_at(300),
                                           ends_at(511), ends_at(1000), points_past_the_end_at(511),
                                           points_past_the_end_at(700), cut_at(0), cut_at(511), cut_at(512),
                                           cut_at(1299)),
                         [](const auto& param_info) { return param_info.param.name; });

// ---- Reading ahead --------------------------------------------------------------

/// This thread's read counters: bytes returned by read calls and the calls.
struct ReadCounters {
  std::uint64_t bytes = 0;
  std::uint64_t calls = 0;
};

std::optional<ReadCounters> thread_read_counters() {
  std::ifstream in("/proc/thread-self/io");
  ReadCounters counters;
  int found = 0;
  std::string name;
  std::uint64_t value = 0;
  while (in >> name >> value) {
    if (name == "rchar:") counters.bytes = value, ++found;
    if (name == "syscr:") counters.calls = value, ++found;
  }
  if (found != 2) return std::nullopt;
  return counters;
}

/// The reads `work` makes on a fresh thread, less those of reading the
/// counters themselves.
template <typename Work>
ReadCounters reads_of(Work work) {
  ReadCounters used;
  std::thread([&] {
    const auto start = thread_read_counters();
    const auto idle = thread_read_counters();
    work();
    const auto end = thread_read_counters();
    const std::uint64_t overhead_bytes = idle->bytes - start->bytes;
    const std::uint64_t overhead_calls = idle->calls - start->calls;
    used = ReadCounters{end->bytes - idle->bytes - overhead_bytes, end->calls - idle->calls - overhead_calls};
  }).join();
  return used;
}

// A front-to-back pass over small files lying end to end reads ahead in
// large steps; one that reads a few bytes of files far apart reads each by
// itself, not everything between them.
TEST(ReadAheadTest, FollowsHowDenseAPassIs) {
  if (!thread_read_counters()) GTEST_SKIP() << "no per-thread I/O counters here";
  testing::ArchiveBuilder builder;
  constexpr std::uint32_t kFiles = 400;
  std::vector<DatFileEntry> small, large;
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    small.push_back(builder.add_file(0x01000000 + i, testing::patterned_bytes(300, i)));
  }
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    large.push_back(builder.add_file(0x02000000 + i, testing::patterned_bytes(64 << 10, i)));
  }
  testing::TempDir dir;
  const auto path = dir.file("passes.dat");
  builder.write(path);
  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());

  const ReadCounters dense = reads_of([&] {
    FileReader reader(*db);
    for (const DatFileEntry& entry : small) ASSERT_TRUE(reader.get_file(entry.id).has_value());
  });
  const ReadCounters sparse = reads_of([&] {
    FileReader reader(*db);
    std::array<std::uint8_t, 4> prefix{};
    for (const DatFileEntry& entry : large) ASSERT_TRUE(reader.read_file_data_into(entry.offset, prefix).has_value());
  });
  // Without a reader nothing is read ahead: a call or two per file.
  const ReadCounters plain = reads_of([&] {
    for (const DatFileEntry& entry : small) ASSERT_TRUE(db->get_file(entry.id).has_value());
  });
  EXPECT_LT(dense.calls, kFiles / 10) << "the small files were not read ahead of";
  EXPECT_GE(plain.calls, kFiles);
  EXPECT_LT(plain.bytes, 2 * kFiles * 300 + 4096) << "the database read ahead with no reader";
  // Everything between the prefixes would be 25 MiB; a few windows read
  // ahead before the pass shows itself sparse are allowed.
  EXPECT_LT(sparse.bytes, std::uint64_t{2} << 20) << "the pass read what lies between the prefixes";
}

// A chain laid out backwards with a block between each of its own is read
// in a few calls, without reading far past its blocks: its first blocks
// show the stride, and the rest is fetched at that stride in one go.
TEST(ReadAheadTest, AStridedChainIsReadInAFewCalls) {
  if (!thread_read_counters()) GTEST_SKIP() << "no per-thread I/O counters here";
  testing::ArchiveBuilder builder;
  const Bytes data = testing::patterned_bytes(40 << 10, 7);
  builder.add_file(0x01000000, testing::patterned_bytes(200 << 10, 6));  // lies after the header, before the chain
  const DatFileEntry entry = builder.add_file(0x02000000, data, {.layout = testing::ChainLayout::Fragmented});
  builder.add_file(0x03000000, testing::patterned_bytes(200 << 10, 8));  // lies after the chain
  testing::TempDir dir;
  const auto path = dir.file("strided.dat");
  builder.write(path);
  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());

  const ReadCounters used = reads_of([&] { EXPECT_EQ(FileReader(*db).get_file(entry.id), data); });
  // The first block with what would follow it, the rest at the stride in
  // at most two jump windows. Its blocks and the ones between them take
  // twice its size.
  EXPECT_LE(used.calls, 3u);
  EXPECT_LT(used.bytes, 2 * data.size() + (64 << 10));
}

// A chain whose every block is a jump (laid backwards, or shuffled) is read
// a page at a time from the region it lies in, not a read or two per block.
TEST(ReadAheadTest, AChainInAnyOrderIsReadAPageAtATime) {
  if (!thread_read_counters()) GTEST_SKIP() << "no per-thread I/O counters here";
  constexpr std::uint32_t kSize = 200 << 10;
  // Its 5-byte blocks span 5 times its size.
  constexpr std::uint64_t kSpan = 5 * kSize;
  for (const bool backwards : {true, false}) {
    const testing::ShuffledChain shuffled = testing::archive_of_shuffled_chain(kSize, backwards);
    testing::TempDir dir;
    const auto path = dir.file("shuffled.dat");
    shuffled.image.write(path);
    auto db = DatDatabase::open(path);
    ASSERT_TRUE(db.has_value()) << debug_string(db.error());
    const ReadCounters plain = reads_of([&] { EXPECT_TRUE(db->get_file(1) == shuffled.contents); });
    const ReadCounters windowed = reads_of([&] { EXPECT_TRUE(FileReader(*db).get_file(1) == shuffled.contents); });
    for (const ReadCounters& used : {plain, windowed}) {
      // Each page of the span once, after a few hundred blocks read before
      // the chain shows that it is no run; a reader's window reads ahead
      // at most 4 times the span first.
      EXPECT_LE(used.calls, kSpan / 4096 + 400) << (backwards ? "backwards" : "shuffled");
      EXPECT_LE(used.bytes, 5 * kSpan + (std::uint64_t{1} << 20)) << (backwards ? "backwards" : "shuffled");
    }
  }
}

// One-byte files whose ids alternate between two regions far apart: a pass
// in id order, as verify makes, reads about what the archive holds.
TEST(ReadAheadTest, APassZigZaggingBetweenTwoRegionsReadsTheArchiveAboutOnce) {
  if (!thread_read_counters()) GTEST_SKIP() << "no per-thread I/O counters here";
  constexpr std::uint32_t kFiles = 40'000;
  const testing::ArchiveImage image = testing::archive_of_zigzag_files(kFiles);
  testing::TempDir dir;
  const auto path = dir.file("zigzag.dat");
  image.write(path);
  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());
  const ReadCounters used = reads_of([&] {
    FileReader reader(*db);
    Bytes out;
    for (std::uint32_t id = 1; id <= kFiles; ++id) ASSERT_TRUE(reader.get_whole_file_into(id, out).has_value());
  });
  EXPECT_LE(used.bytes, 4 * image.bytes.size() + (std::uint64_t{1} << 20));
}

}  // namespace
}  // namespace vennick::dat
