// DatDatabase::declared_size: the expanded size a file's entry and size prefix
// declare, beside what get_file returns, and the errors of a prefix that
// cannot be read.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"
#include "vennick/dat/database.hpp"
#include "writer/archive_writer.hpp"

namespace vennick::dat {
namespace {

using testing::ArchiveBuilder;
using testing::ArchiveImage;
using testing::EntryField;
using testing::patterned_bytes;

/// A hand-made compressed stream of `length` bytes: a prefix declaring
/// `declared` bytes, then data that is not looked at.
Bytes stream_declaring(std::uint32_t declared, std::size_t length = 40) {
  Bytes stream = {static_cast<std::uint8_t>(declared), static_cast<std::uint8_t>(declared >> 8),
                  static_cast<std::uint8_t>(declared >> 16), static_cast<std::uint8_t>(declared >> 24)};
  stream.resize(length, 0x5A);
  return stream;
}

class DeclaredSizeTest : public ::testing::Test {
 protected:
  DatDatabase open(const ArchiveImage& image) {
    const auto path = dir_.file(fmt::format("archive-{}.dat", ++written_));
    image.write(path);
    auto db = DatDatabase::open(path);
    EXPECT_TRUE(db.has_value());
    return std::move(*db);
  }

  testing::TempDir dir_;
  int written_ = 0;
};

// A whole file's declared size is the size get_file returns, whatever its
// storage; a prefix is taken as it stands, even one its stream does not keep.
TEST_F(DeclaredSizeTest, IsTheEntrySizeOrTheSizePrefix) {
  const struct {
    std::string name;
    Bytes data;
    testing::FileOptions options;
    std::uint32_t block_size;
    std::uint32_t expected;  ///< 0: the size get_file returns
  } cases[] = {
      {"plain", patterned_bytes(3000), {}, ArchiveBuilder::kDefaultBlockSize, 0},
      {"plain, empty", {}, {}, ArchiveBuilder::kDefaultBlockSize, 0},
      {"compressed", patterned_bytes(5000, 7), {.compressed = true}, ArchiveBuilder::kDefaultBlockSize, 0},
      {"compressed, prefix across two blocks", patterned_bytes(500, 3), {.compressed = true}, 6, 0},
      {"compressed, fewer bytes than a prefix", Bytes{1, 2, 3}, {.bit_flags = 1}, ArchiveBuilder::kDefaultBlockSize, 0},
      {"compressed, prefix past its stream",
       stream_declaring(0xFFFFFFF0),
       {.bit_flags = 1},
       ArchiveBuilder::kDefaultBlockSize,
       0xFFFFFFF0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveBuilder builder;
    builder.header().block_size = c.block_size;
    const DatFileEntry entry = builder.add_file(1, c.data, c.options);
    const DatDatabase db = open(builder.build());
    const auto size = db.declared_size(entry);
    ASSERT_TRUE(size.has_value()) << fmt::format("{:?}", size.error());
    if (c.expected != 0) {
      EXPECT_EQ(*size, c.expected);
    } else {
      EXPECT_EQ(*size, db.get_file(1).value().size());
    }
  }
}

// Only the prefix is read: a compressed file whose chain breaks after its
// first block still declares its size, and a plain file reads nothing.
TEST_F(DeclaredSizeTest, ReadsNothingButThePrefix) {
  ArchiveBuilder builder;
  const DatFileEntry compressed = builder.add_file(1, stream_declaring(12345, 3000), {.bit_flags = 1});
  const DatFileEntry plain = builder.add_file(2, patterned_bytes(3000, 4));
  ArchiveImage image = builder.build();
  image.set_next_block(image.file(1).chain.blocks[0], 0xFFFFFFF0);
  image.set_next_block(image.file(2).chain.blocks[0], 0xFFFFFFF0);
  const DatDatabase db = open(image);

  EXPECT_EQ(db.declared_size(compressed), 12345u);
  EXPECT_EQ(db.declared_size(plain), plain.size);
  EXPECT_FALSE(db.get_file(1).has_value());
  EXPECT_FALSE(db.get_file(2).has_value());
}

// A prefix that cannot be read fails as reading the chain does.
TEST_F(DeclaredSizeTest, FailsAsTheChainReadWhenThePrefixCannotBeRead) {
  ArchiveBuilder builder;
  builder.header().block_size = 6;  // two data bytes a block: the prefix spans two
  builder.add_file(1, patterned_bytes(400, 1), {.compressed = true});
  builder.add_file(2, patterned_bytes(400, 2), {.compressed = true});
  ArchiveImage image = builder.build();
  const std::uint32_t past_the_end = static_cast<std::uint32_t>(image.bytes.size()) + 4096;
  image.patch_entry(1, EntryField::Offset, past_the_end);             // the first block past the end
  image.set_next_block(image.file(2).chain.blocks[0], past_the_end);  // the second one past the end
  const DatDatabase db = open(image);

  for (const std::uint32_t id : {1u, 2u}) {
    SCOPED_TRACE(id);
    const DatFileEntry& entry = db.files().at(id);
    const auto size = db.declared_size(entry);
    ASSERT_FALSE(size.has_value());
    const auto chain = db.read_file_data(entry.offset, 4);
    ASSERT_FALSE(chain.has_value());
    EXPECT_EQ(size.error(), chain.error());
  }
}

// A database moved from reads nothing: a compressed entry's size cannot be
// had, a plain one's needs no read.
TEST_F(DeclaredSizeTest, MovedFromDatabaseReadsNoPrefix) {
  ArchiveBuilder builder;
  const DatFileEntry compressed = builder.add_file(1, patterned_bytes(2000, 5), {.compressed = true});
  const DatFileEntry plain = builder.add_file(2, patterned_bytes(2000, 6));
  DatDatabase source = open(builder.build());
  const DatDatabase taken = std::move(source);
  EXPECT_TRUE(taken.declared_size(compressed).has_value());
  const auto size = source.declared_size(compressed);  // NOLINT(bugprone-use-after-move)
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error().kind(), DatError::Kind::Io);
  EXPECT_EQ(source.declared_size(plain), plain.size);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace vennick::dat
