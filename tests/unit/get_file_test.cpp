// DatDatabase::get_file: lookup, chain reads and LRS expansion, end to end
// on archives the test writer makes.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/address_space_limit.hpp"
#include "support/resident_memory.hpp"
#include "support/temp_dir.hpp"
#include "vennick/dat/database.hpp"
#include "writer/archive_writer.hpp"
#include "writer/lrs_encoder.hpp"

namespace vennick::dat {
namespace {

using testing::ArchiveBuilder;
using testing::ChainLayout;
using testing::FileOptions;

class GetFileTest : public ::testing::Test {
 protected:
  DatDatabase open(ArchiveBuilder& builder) {
    const auto path = dir_.file("archive.dat");
    builder.write(path);
    auto db = DatDatabase::open(path);
    if (!db) throw std::runtime_error(db.error().message());
    return std::move(*db);
  }

  testing::TempDir dir_;
};

struct FileCase {
  std::string name;
  Bytes stored;  ///< bytes given to the writer
  FileOptions options;
  Bytes expected;  ///< what get_file returns
};

Bytes six_byte_run() { return testing::LrsStreamBuilder().literal(0x41).back_reference(1, 5).compressed(6); }

std::vector<FileCase> file_cases() {
  const Bytes text = testing::text_like_bytes(30000, 4);
  const Bytes noise = testing::patterned_bytes(5000, 8);
  return {
      {"Plain", noise, {}, noise},
      {"PlainEmpty", {}, {}, {}},
      {"PlainFragmented", noise, {.layout = ChainLayout::Fragmented}, noise},
      {"PlainEndsEarly", noise, {.layout = ChainLayout::EndsEarly}, noise},
      // Only bit 0 means compressed.
      {"FlagTwoIsNotCompressed", six_byte_run(), {.bit_flags = 2}, six_byte_run()},
      {"FlagThreeIsCompressed", six_byte_run(), {.bit_flags = 3}, Bytes(6, 0x41)},
      {"AllFlagsIsCompressed", six_byte_run(), {.bit_flags = 0xFFFFFFFF}, Bytes(6, 0x41)},
      {"Compressed", text, {.compressed = true}, text},
      {"CompressedEmpty", {}, {.compressed = true}, {}},
      {"CompressedNoise", noise, {.compressed = true, .layout = ChainLayout::Fragmented}, noise},
      {"CompressedEndsEarly", text, {.compressed = true, .layout = ChainLayout::EndsEarly}, text},
      // Fewer than 4 stored bytes carry no size: returned as they are.
      {"CompressedNoBytes", {}, {.bit_flags = 1}, {}},
      {"CompressedThreeBytes", {0x09, 0x08, 0x07}, {.bit_flags = 1}, {0x09, 0x08, 0x07}},
      // A stream that stops early is returned as far as it went.
      {"CompressedShortOfItsSize",
       testing::LrsStreamBuilder().literals("abc").back_reference(0, 2).literal('d').compressed(100),
       {.bit_flags = 1},
       testing::to_bytes("abc")},
  };
}

TEST_F(GetFileTest, ReturnsEachFileAsStoredOrExpanded) {
  const std::vector<FileCase> cases = file_cases();
  ArchiveBuilder builder;
  builder.header().block_size = 512;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    builder.add_file(static_cast<std::uint32_t>(100 + i), cases[i].stored, cases[i].options);
  }
  const DatDatabase db = open(builder);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(db.get_file(static_cast<std::uint32_t>(100 + i)), cases[i].expected) << cases[i].name;
  }
}

TEST_F(GetFileTest, MissingIdIsNotFound) {
  ArchiveBuilder builder;
  builder.add_file(1, testing::to_bytes("one"));
  const DatDatabase db = open(builder);
  const auto result = db.get_file(0x0E00001E);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DatError::not_found(0x0E00001E));
  EXPECT_EQ(fmt::format("{:?}", result.error()), "NotFound(234881054)");
}

// An id listed twice reads the entry the directory walk meets last, the one
// files() holds.
TEST_F(GetFileTest, RepeatedIdReadsTheEntryMetLast) {
  ArchiveBuilder builder;
  const DatFileEntry first = builder.store_file(9, testing::to_bytes("first"));
  const DatFileEntry second = builder.store_file(9, testing::to_bytes("second"));
  testing::NodeLayout root;
  root.entries = {first};
  root.branches[0] = builder.add_node({.entries = {second}});
  builder.set_root_offset(builder.add_node(root));
  const DatDatabase db = open(builder);
  EXPECT_EQ(db.files().at(9), second);
  EXPECT_EQ(db.get_file(9), testing::to_bytes("second"));
}

// Ids present and absent in a directory large enough for lookups to collide.
TEST_F(GetFileTest, LookupFindsEveryIdAndNoOther) {
  ArchiveBuilder builder;
  for (std::uint32_t i = 0; i < 5000; ++i) builder.add_file(0x06000000 + 2 * i, Bytes{static_cast<std::uint8_t>(i)});
  const DatDatabase db = open(builder);
  for (std::uint32_t i = 0; i < 5000; ++i) {
    ASSERT_EQ(db.get_file(0x06000000 + 2 * i), Bytes{static_cast<std::uint8_t>(i)}) << i;
    ASSERT_EQ(db.get_file(0x06000001 + 2 * i), std::unexpected(DatError::not_found(0x06000001 + 2 * i))) << i;
  }
  EXPECT_EQ(db.get_file(0), std::unexpected(DatError::not_found(0)));
}

// Entries whose chains are damaged fail with the end of the file; the other
// entries of the same archive still read.
TEST_F(GetFileTest, DamagedChainsFailWithEndOfFile) {
  ArchiveBuilder builder;
  const Bytes data = testing::patterned_bytes(3000);
  builder.add_file(1, data);
  builder.add_file(2, data);
  builder.add_file(3, data, {.compressed = true});
  builder.add_file(4, data, {.declared_size = 0xFFFFFFF0});
  testing::ArchiveImage image = builder.build();
  image.set_next_block(image.file(2).chain.blocks[1], 0xFFFFFFF0);
  image.patch_entry(3, testing::EntryField::Offset, 0xFFFFFFFC);
  const auto path = dir_.file("damaged.dat");
  image.write(path);
  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());

  EXPECT_EQ(db->get_file(1), data);
  for (std::uint32_t id : {2u, 3u, 4u}) {
    EXPECT_EQ(db->get_file(id), std::unexpected(DatError::io(IoError::unexpected_eof()))) << "id " << id;
  }
}

// A moved-from database has no file and no directory, and reads nothing;
// its header and size stay as they were.
TEST_F(GetFileTest, MovedFromDatabaseFailsEveryRead) {
  ArchiveBuilder builder;
  const Bytes data = testing::patterned_bytes(3000, 5);
  const DatFileEntry placed = builder.add_file(7, data);
  const auto path = dir_.file("moved.dat");
  builder.write(path);
  const auto expect_moved_from = [&](const DatDatabase& db, std::string_view how) {
    EXPECT_TRUE(db.files().empty()) << how;
    EXPECT_EQ(db.archive_size(), std::filesystem::file_size(path)) << how;
    EXPECT_EQ(db.native_handle(), -1) << how;
    EXPECT_EQ(db.get_file(7), std::unexpected(DatError::not_found(7))) << how;
    const auto read = db.read_file_data(placed.offset, 8);
    ASSERT_FALSE(read.has_value()) << how;
    EXPECT_EQ(read.error().kind(), DatError::Kind::Io) << how;
  };

  auto source = DatDatabase::open(path);
  ASSERT_TRUE(source.has_value());
  ASSERT_EQ(source->get_file(7), data);
  DatDatabase constructed = std::move(*source);
  expect_moved_from(*source, "moved by construction");  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(constructed.get_file(7), data);
  EXPECT_GE(constructed.native_handle(), 0);

  auto assigned = DatDatabase::open(path);
  ASSERT_TRUE(assigned.has_value());
  ASSERT_EQ(assigned->get_file(7), data);
  *assigned = std::move(constructed);
  expect_moved_from(constructed, "moved by assignment");  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(assigned->get_file(7), data);
}

/// Under a capped address space, fetches file 1 (a damaged compressed file)
/// and exits 0 when the result is right and the thread keeps nothing of its
/// large stored form.
[[noreturn]] void fetch_and_check_kept_memory(const DatDatabase& db, std::size_t expected_size) {
  if (!testing::cap_address_space(testing::kAddressSpaceHeadroom)) std::_Exit(testing::kCapNotSet);
  try {
    const auto before = testing::resident_bytes();
    if (!before) std::_Exit(testing::kCapNotSet);
    Bytes out;
    const auto fetched = db.get_file_into(1, out);
    const auto after = testing::resident_bytes();
    if (!fetched || out.size() != expected_size || !after) std::_Exit(testing::kOtherOutcome);
    if (*after > *before + (std::uint64_t{4} << 20)) {
      std::fprintf(stderr, "the fetch left %llu KiB resident\n",
                   static_cast<unsigned long long>((*after - *before) >> 10));
      std::_Exit(testing::kOtherOutcome);
    }
    std::_Exit(0);
  } catch (const std::bad_alloc&) {
    std::_Exit(testing::kAllocationFailed);
  }
}

// A 32 MiB compressed file that declares 4 GiB and stops after 15 bytes: the
// fetch neither makes its declared size resident nor keeps the stored form.
TEST_F(GetFileTest, DamagedCompressedFileLeavesLittleResident) {
  if (!testing::kCanCapAddressSpace) GTEST_SKIP() << "sanitizers reserve their own address space";
  Bytes stream =
      testing::LrsStreamBuilder().literals("abc").back_reference(3, 12).back_reference(0, 2).compressed(0xFFFFFFFF);
  stream.resize(std::size_t{32} << 20, 0x5A);
  ArchiveBuilder builder;
  builder.reserve(std::size_t{34} << 20);
  builder.add_file(1, stream, {.bit_flags = 1});
  const DatDatabase db = open(builder);
  stream = Bytes();
  EXPECT_EXIT(fetch_and_check_kept_memory(db, 15), ::testing::ExitedWithCode(0), "");
}

// Many files of every kind in a directory several levels deep.
TEST_F(GetFileTest, EveryFileOfALargeArchiveReadsBack) {
  ArchiveBuilder builder;
  builder.header().block_size = 256;
  std::vector<std::pair<std::uint32_t, Bytes>> files;
  constexpr ChainLayout kLayouts[] = {ChainLayout::Contiguous, ChainLayout::Fragmented, ChainLayout::EndsEarly};
  for (std::uint32_t i = 0; i < 3000; ++i) {
    const std::uint32_t id = 0x15000000 + i * 97;
    Bytes data = i % 3 == 0 ? testing::patterned_bytes(i % 700, i) : testing::text_like_bytes(i % 1500, i);
    builder.add_file(id, data, {.compressed = i % 2 == 0, .layout = kLayouts[i % 3]});
    files.emplace_back(id, std::move(data));
  }
  const DatDatabase db = open(builder);
  ASSERT_EQ(db.files().size(), files.size());
  for (const auto& [id, data] : files) ASSERT_EQ(db.get_file(id), data) << "id " << id;
}

// The span form reads into memory the caller owns, exactly as the buffer form
// does; a span longer than the archive is refused before anything is read.
TEST_F(GetFileTest, ReadIntoCallerMemoryMatchesTheBufferForm) {
  ArchiveBuilder builder;
  builder.header().block_size = 512;
  const Bytes noise = testing::patterned_bytes(5000, 8);
  constexpr ChainLayout kLayouts[] = {ChainLayout::Contiguous, ChainLayout::Fragmented, ChainLayout::EndsEarly};
  for (std::uint32_t i = 0; i < 3; ++i) builder.add_file(i + 1, noise, {.layout = kLayouts[i]});
  builder.add_file(4, Bytes{});
  const DatDatabase db = open(builder);
  for (std::uint32_t id = 1; id <= 4; ++id) {
    const DatFileEntry& entry = db.files().at(id);
    Bytes memory(entry.size, 0xEE);
    ASSERT_TRUE(db.read_file_data_into(entry.offset, std::span<std::uint8_t>(memory)).has_value()) << "id " << id;
    EXPECT_EQ(memory, db.get_file(id)) << "id " << id;
  }
  Bytes too_long(db.archive_size() + 1);
  EXPECT_EQ(db.read_file_data_into(db.files().at(1).offset, std::span<std::uint8_t>(too_long)),
            std::unexpected(DatError::io(IoError::unexpected_eof())));
}

}  // namespace
}  // namespace vennick::dat
