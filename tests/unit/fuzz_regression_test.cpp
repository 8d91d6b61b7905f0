// Inputs from fuzzing the archive reader, replayed with the result each must
// have. The fuzz targets (fuzz/) found no crash; these are the shapes that
// took them down the least travelled paths: chains starting at offset 0 or
// inside the header, a file read through a directory node's chain, a block
// size too large for any chain to need a second block, a stored form shorter
// than its own size prefix, and chains long enough to cross the reader's
// read-ahead window forwards and backwards. A crash the fuzzers find becomes
// a case here.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/temp_dir.hpp"
#include "vennick/dat/database.hpp"
#include "writer/archive_writer.hpp"

namespace vennick::dat {
namespace {

using testing::ArchiveBuilder;
using testing::ArchiveImage;
using testing::ChainLayout;
using testing::EntryField;
using testing::HeaderField;

/// `size` bytes of the image from `offset` on.
Bytes image_bytes(const ArchiveImage& image, std::uint64_t offset, std::uint64_t size) {
  const auto begin = image.bytes.begin() + static_cast<std::ptrdiff_t>(offset);
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(size));
}

/// The bytes a chain holds, in chain order, as the writer placed them.
Bytes chain_bytes(const ArchiveImage& image, const testing::ChainPlacement& chain) {
  Bytes out;
  for (std::uint64_t i = 0; i < chain.size; ++i) out.push_back(image.bytes[chain.byte_offset(i)]);
  return out;
}

struct RegressionCase {
  std::string name;
  std::function<ArchiveImage()> make;
  std::uint32_t id;  ///< the file to fetch
  /// The bytes get_file must return.
  std::function<Bytes(const ArchiveImage&)> expected;
};

class FuzzRegressionTest : public ::testing::TestWithParam<RegressionCase> {
 protected:
  testing::TempDir dir_;
};

TEST_P(FuzzRegressionTest, FileReadsAsTheRulesSay) {
  const RegressionCase& c = GetParam();
  const ArchiveImage image = c.make();
  const std::filesystem::path path = dir_.file("archive.dat");
  image.write(path);
  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db.has_value()) << db.error();
  auto file = db->get_file(c.id);
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(*file, c.expected(image));
}

constexpr std::uint32_t kLong = 3u << 20;  // three times the reader's window

ArchiveImage long_file(ChainLayout layout) {
  ArchiveBuilder builder;
  builder.header().block_size = 512;
  builder.add_file(1, testing::patterned_bytes(1000, 1));
  builder.add_file(2, testing::patterned_bytes(kLong, 2), {.layout = layout});
  builder.add_file(3, testing::patterned_bytes(1000, 3));
  return builder.build();
}

const RegressionCase kCases[] = {
    // Offset 0 means "no node" in a branch, but is an ordinary file offset:
    // its next word (the image's first bytes) is 0, so the bytes from 4 on
    // are the file, the header included.
    {"FileAtOffsetZero",
     [] {
       ArchiveBuilder builder;
       builder.add_file(1, testing::to_bytes("x"));
       ArchiveImage image = builder.build();
       image.patch_entry(1, EntryField::Offset, 0);
       image.patch_entry(1, EntryField::Size, 420);
       return image;
     },
     1, [](const ArchiveImage& image) { return image_bytes(image, 4, 420); }},
    // An entry may point at any chain, a directory node's included.
    {"FileIsTheRootNode",
     [] {
       ArchiveBuilder builder;
       builder.header().block_size = 256;
       builder.add_file(1, testing::to_bytes("one"));
       ArchiveImage image = builder.build();
       image.patch_entry(1, EntryField::Offset, image.header.root_offset);
       image.patch_entry(1, EntryField::Size, DatDatabase::kNodeSize);
       return image;
     },
     1, [](const ArchiveImage& image) { return chain_bytes(image, image.node(image.header.root_offset).chain); }},
    // A compressed entry shorter than the size prefix is returned as stored.
    {"CompressedEntryOfThreeBytes",
     [] {
       ArchiveBuilder builder;
       builder.add_file(1, Bytes{0xC0, 0x01, 0x02}, {.bit_flags = 1});
       return builder.build();
     },
     1,
     [](const ArchiveImage&) {
       return Bytes{0xC0, 0x01, 0x02};
     }},
    // With blocks of 4 GiB a first block holds any file: the bytes run on
    // from its data, over the next words of the blocks the writer laid after it.
    {"BlockSizeOfFourGiB",
     [] {
       ArchiveBuilder builder;
       builder.header().block_size = 2048;  // the directory node fits one block
       builder.add_file(1, testing::patterned_bytes(5000, 4));
       ArchiveImage image = builder.build();
       image.patch_header(HeaderField::BlockSize, 0xFFFFFFFF);
       return image;
     },
     1, [](const ArchiveImage& image) { return image_bytes(image, image.file(1).chain.first_block() + 4, 5000); }},
    // The reader reads ahead in a window; long chains cross its edges in
    // file order, in reverse order (fragmented) and in one run (ends early).
    {"LongContiguousChain", [] { return long_file(ChainLayout::Contiguous); }, 2,
     [](const ArchiveImage&) { return testing::patterned_bytes(kLong, 2); }},
    {"LongChainInReverseOrder", [] { return long_file(ChainLayout::Fragmented); }, 2,
     [](const ArchiveImage&) { return testing::patterned_bytes(kLong, 2); }},
    {"LongChainEndingEarly", [] { return long_file(ChainLayout::EndsEarly); }, 2,
     [](const ArchiveImage&) { return testing::patterned_bytes(kLong, 2); }},
};

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegressionTest, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return param_info.param.name; });

// A root node whose chain starts inside the zero padding before the header:
// its next word is 0, so the node is the 1716 bytes from the header on. Its
// first branch word is the header's magic (0: a leaf) and its entry count
// falls in the zeros before the first block: an empty directory.
TEST(FuzzRegressionDirectoryTest, RootNodeOverTheHeader) {
  ArchiveBuilder builder;
  builder.set_root_offset(DatHeader::kOffset - 4);
  builder.store_file(1, testing::patterned_bytes(3000, 5));
  const testing::TempDir dir;
  builder.write(dir.file("archive.dat"));
  auto db = DatDatabase::open(dir.file("archive.dat"));
  ASSERT_TRUE(db.has_value()) << db.error();
  EXPECT_TRUE(db->files().empty());
}

}  // namespace
}  // namespace vennick::dat
