// chain_blocks: a chain's block offsets, found as read_file_data finds its
// bytes, with the same errors on damaged chains.

#include "vennick/dat/chain_blocks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vennick/dat/database.hpp"
#include "writer/archive_writer.hpp"

namespace vennick::dat {
namespace {

using testing::ArchiveBuilder;
using testing::ArchiveImage;
using testing::ChainLayout;
using testing::FilePlacement;

constexpr std::uint32_t kId = 0x06000001;
constexpr std::uint32_t kFileSize = 5000;  // five 1 KiB blocks, the last one partly filled

// One run: how the chain is laid out, what is then damaged, and what both calls must return.
struct BlocksCase {
  std::string name;
  ChainLayout layout = ChainLayout::Contiguous;
  /// Damages the image of the file's chain.
  std::function<void(ArchiveImage&, const FilePlacement&)> damage = [](ArchiveImage&, const FilePlacement&) {};
  /// The blocks expected, or nothing for an error, which must then be
  /// read_file_data's.
  std::function<std::optional<std::vector<std::uint32_t>>(const FilePlacement&)> blocks;
  // Left empty when the calls must succeed; otherwise the kind of error that both must report.
  std::optional<DatError::Kind> error{};
  // The size asked for, not the size stored: the file always has kFileSize bytes, so 0 and huge
  // values test the request alone.
  std::uint32_t size = kFileSize;
};

TEST(ChainBlocks, AreTheBlocksTheFileIsReadFromWithTheSameErrors) {
  // Undamaged chains must give exactly the offsets that the builder recorded, in chain order.
  const auto as_placed = [](const FilePlacement& f) { return std::optional(f.chain.blocks); };
  const auto none = [](const FilePlacement&) { return std::optional<std::vector<std::uint32_t>>(); };
  // The 5000 bytes need 4 * 1020 plus 920, so the fifth block completes the file and its next word
  // does not matter. Damage to an earlier word does: in the loop, block 3 leads back to block 1,
  // and the cut at block 2 leaves two of its word's four bytes.
  const BlocksCase cases[] = {
      {.name = "end to end", .blocks = as_placed},
      {.name = "fragmented", .layout = ChainLayout::Fragmented, .blocks = as_placed},
      {.name = "a first block that gives the whole file", .layout = ChainLayout::EndsEarly, .blocks = as_placed},
      {.name = "empty",
       .blocks = [](const FilePlacement&) { return std::optional(std::vector<std::uint32_t>{}); },
       .size = 0},
      {.name = "the last block's word is never read",
       .damage = [](ArchiveImage& image,
                    const FilePlacement& f) { image.set_next_block(f.chain.blocks.back(), 0xFFFFFF00u); },
       .blocks = as_placed},
      {.name = "looping",
       .damage = [](ArchiveImage& image,
                    const FilePlacement& f) { image.set_next_block(f.chain.blocks[3], f.chain.blocks[1]); },
       .blocks = none,
       .error = DatError::Kind::Corruption},
      {.name = "cut in a next-block word",
       .damage = [](ArchiveImage& image, const FilePlacement& f) { image.truncate(f.chain.blocks[2] + 2); },
       .blocks = none,
       .error = DatError::Kind::Io},
      {.name = "cut in the last block's data",
       .damage = [](ArchiveImage& image, const FilePlacement& f) { image.truncate(f.chain.blocks.back() + 100); },
       .blocks = none,
       .error = DatError::Kind::Io},
      {.name = "a word past the end of the archive",
       .damage = [](ArchiveImage& image,
                    const FilePlacement& f) { image.set_next_block(f.chain.blocks[1], 0xFFFFFF00u); },
       .blocks = none,
       .error = DatError::Kind::Io},
      {.name = "blocks too small to hold data",
       .damage = [](ArchiveImage& image,
                    const FilePlacement&) { image.patch_header(testing::HeaderField::BlockSize, 4); },
       .blocks = none,
       .error = DatError::Kind::Corruption},
      {.name = "larger than the archive", .blocks = none, .error = DatError::Kind::Io, .size = 0xFFFFFF00u},
  };
  testing::TempDir dir;
  int written = 0;
  for (const BlocksCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory comes first, in one block that gives the whole node,
    // so that cutting the archive or shrinking its blocks leaves it whole.
    ArchiveBuilder builder;
    const std::uint32_t root = builder.reserve_node(ChainLayout::EndsEarly);
    testing::NodeLayout node;
    node.entries.push_back(builder.store_file(0x06000000, testing::patterned_bytes(3000, 7)));  // a neighbour
    node.entries.push_back(builder.store_file(kId, testing::patterned_bytes(kFileSize, 9), {.layout = c.layout}));
    builder.write_node(root, node);
    builder.set_root_offset(root);
    ArchiveImage image = builder.build();
    // Taken before the damage, so the expected blocks are those that the builder laid out.
    const FilePlacement placed = image.file(kId);
    c.damage(image, placed);
    const auto path = dir.file("chain" + std::to_string(written++) + ".dat");
    image.write(path);
    auto db = DatDatabase::open(path);
    // Opening must succeed even for the damaged images, so that the errors below come from
    // following the chain.
    ASSERT_TRUE(db) << db.error().message();

    // Both calls get the same start and size directly, without looking up the entry, so their
    // results can be compared.
    const auto blocks = chain_blocks(*db, placed.entry.offset, c.size);
    const auto read = db->read_file_data(placed.entry.offset, c.size);
    if (c.error) {
      ASSERT_FALSE(blocks.has_value());
      EXPECT_EQ(blocks.error().kind(), *c.error);
      ASSERT_FALSE(read.has_value());
      // Equal messages are a stricter check than equal kinds: both calls must describe the failure
      // in the same words.
      EXPECT_EQ(blocks.error().message(), read.error().message());
      continue;
    }
    ASSERT_TRUE(blocks.has_value()) << blocks.error().message();
    // `blocks` is called only here, after the error cases have moved on, so its empty result is
    // never dereferenced.
    EXPECT_EQ(*blocks, *c.blocks(placed));
    // Byte i lies where the block list says it does.
    ASSERT_TRUE(read.has_value()) << read.error().message();
    const std::uint64_t per_block = db->header().block_size - 4;
    for (std::uint64_t i = 0; i < read->size(); ++i) {
      // The clamp serves a chain that ends early. Byte 4999 would fall in block 4, but with a
      // single block k becomes 0 and the byte lies 4999 past that block's word. In a full chain,
      // byte 1020 is the first of block 1. An empty file never gets here, so `size() - 1` cannot
      // wrap.
      const std::uint64_t k = std::min<std::uint64_t>(i / per_block, blocks->size() - 1);
      ASSERT_EQ(image.bytes.at((*blocks)[k] + 4 + (i - k * per_block)), (*read)[i]) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace vennick::dat
