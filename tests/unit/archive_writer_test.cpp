// The archive writer checked on its own bytes, without the library's
// database: chains are followed and nodes decoded here by hand, so a fault in
// the writer cannot hide behind the same fault in the reader.

#include "writer/archive_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <stdexcept>

#include "support/temp_dir.hpp"
#include "vennick/dat/lrs.hpp"
#include "vennick/dat/reader.hpp"
#include "writer/lrs_encoder.hpp"

namespace vennick::dat::testing {
namespace {

/// Follows a chain the way the format describes, for checking the writer.
Bytes follow_chain(const ArchiveImage& image, std::uint32_t offset, std::uint32_t size) {
  // A size of 0 skips the loop and gives an empty result without reading any word. Otherwise each
  // round reads a block's next word, takes its data and moves on, until exactly `size` bytes are
  // gathered.
  Bytes out;
  std::uint64_t current = offset;
  while (out.size() < size) {
    const std::uint32_t next = image.u32_at(current);
    const std::size_t left = size - out.size();
    // A zero word marks the last block, which gives everything still missing, even beyond the
    // block size. With 1024-byte blocks and 5000 bytes, four blocks give 1020 each and the last
    // gives 920; if the first word is already zero, all 5000 come from behind it.
    const std::size_t take = next == 0 ? left : std::min<std::size_t>(left, image.block_size - 4);
    const auto from = image.bytes.begin() + static_cast<std::ptrdiff_t>(current + 4);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(take));
    current = next;
  }
  return out;
}

// The directory node as found in the image's bytes. `entry_count` keeps the raw stored word, so it
// can be larger than `entries.size()`.
struct DecodedNode {
  std::array<std::uint32_t, 62> branches{};
  std::uint32_t entry_count = 0;
  std::vector<DatFileEntry> entries;
};

// Gathers the node through follow_chain first, since a node may itself be fragmented over several
// blocks; the field offsets below count in the joined bytes, not in the image.
DecodedNode decode_node(const ArchiveImage& image, std::uint32_t offset) {
  const Bytes data = follow_chain(image, offset, DatDatabase::kNodeSize);
  DecodedNode node;
  for (std::size_t slot = 0; slot < 62; ++slot) node.branches[slot] = le::u32(data.data() + 4 * slot);
  node.entry_count = le::u32(data.data() + kNodeEntryCountOffset);
  Reader reader(ByteSpan(data).subspan(kNodeEntriesOffset));
  // A node has room for 61 entries, but tests store larger counts on purpose. A stored 62 is
  // reported as 62 while only 61 entries are decoded, so the reader stays inside the node.
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(node.entry_count, 61); ++i) {
    node.entries.push_back(DatFileEntry::read(reader).value());
  }
  return node;
}

TEST(ArchiveWriterTest, HeaderFieldsAreWrittenAtTheirOffsets) {
  ArchiveBuilder builder;
  // The fields get different values, so two that were swapped or written at the wrong offset would
  // show up in the checks below.
  DatHeader& h = builder.header();
  h.magic = 0x5442;
  h.block_size = 256;
  h.file_size = 0xAABBCCDD;
  h.dataset = 1;
  h.subset = 2;
  h.free_head = 3;
  h.free_tail = 4;
  h.free_count = 5;
  h.new_lru = 6;
  h.old_lru = 7;
  h.use_lru = 8;
  h.master_map_id = 9;
  h.engine_version = 10;
  h.game_version = 11;
  // The zero in the middle and the non-zero last byte show whether the whole array is kept, rather
  // than just the text before the first zero.
  h.version_string = {'v', '1', 0, '2', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
  h.version_minor = 12;
  ArchiveImage image = builder.build();

  EXPECT_EQ(image.u32_at(static_cast<std::uint64_t>(HeaderField::Magic)), 0x5442u);
  EXPECT_EQ(image.u32_at(static_cast<std::uint64_t>(HeaderField::BlockSize)), 256u);
  EXPECT_EQ(image.u32_at(static_cast<std::uint64_t>(HeaderField::FileSize)), 0xAABBCCDDu);
  // No file was added, so there is no directory and the root offset stays 0.
  EXPECT_EQ(image.u32_at(static_cast<std::uint64_t>(HeaderField::RootOffset)), 0u);
  EXPECT_EQ(image.u32_at(static_cast<std::uint64_t>(HeaderField::GameVersion)), 11u);
  EXPECT_EQ(image.u32_at(static_cast<std::uint64_t>(HeaderField::VersionMinor)), 12u);
  // Parsing the whole header also covers the fields not checked one by one above, such as the free
  // list and the LRU values.
  Reader reader(ByteSpan(image.bytes).subspan(DatHeader::kOffset));
  EXPECT_EQ(DatHeader::read(reader).value(), image.header);
  EXPECT_EQ(image.header.version_string, h.version_string);
}

TEST(ArchiveWriterTest, FileSizeDefaultsToTheImageSize) {
  ArchiveBuilder builder;
  builder.add_file(1, patterned_bytes(5000));
  ArchiveImage image = builder.build();
  EXPECT_EQ(image.header.file_size, image.bytes.size());
  // The image ends on a block boundary even though 5000 bytes do not fill their last block.
  EXPECT_EQ(image.bytes.size() % image.block_size, 0u);
}

// One stored file: how its blocks are laid out, the archive's block size including the 4-byte next
// word, and the number of content bytes.
struct ChainCase {
  ChainLayout layout;
  std::uint32_t block_size;
  std::size_t size;
};

class ArchiveWriterChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ArchiveWriterChainTest, ChainHoldsTheBytesInItsLayout) {
  const ChainCase c = GetParam();
  ArchiveBuilder builder;
  builder.header().block_size = c.block_size;
  builder.store_chain(patterned_bytes(300, 7));  // something before, so offsets are not trivial
  const Bytes data = patterned_bytes(c.size, 42);
  const DatFileEntry entry = builder.store_file(9, data, {.layout = c.layout});
  ArchiveImage image = builder.build();
  const ChainPlacement& chain = image.file(9).chain;

  EXPECT_EQ(entry.offset, chain.first_block());
  EXPECT_EQ(entry.size, c.size);
  EXPECT_EQ(follow_chain(image, entry.offset, entry.size), data);
  // Checks the placement's own map from content byte to image offset, independently of
  // follow_chain. Other tests aim their damage by these placements, so a wrong map would make them
  // hit the wrong bytes.
  for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(image.bytes[chain.byte_offset(i)], data[i]) << i;

  const std::size_t data_per_block = c.block_size - 4;
  // Rounds up, with at least one block even for an empty file. With 1020 data bytes per block,
  // 1020 bytes give 2039 / 1020 = 1 block, 1021 give 2040 / 1020 = 2, and 0 gives 0, raised to 1.
  const std::size_t blocks = std::max<std::size_t>(1, (c.size + data_per_block - 1) / data_per_block);
  switch (c.layout) {
    case ChainLayout::Contiguous:
      ASSERT_EQ(chain.blocks.size(), blocks);
      for (std::size_t i = 1; i < blocks; ++i) EXPECT_EQ(chain.blocks[i], chain.blocks[i - 1] + c.block_size);
      break;
    case ChainLayout::Fragmented:
      // The first block has the highest offset. For 5000 bytes in 1 KiB blocks there are five
      // blocks, each starting 2048 bytes below the one before it in the chain.
      ASSERT_EQ(chain.blocks.size(), blocks);
      // Backwards, with a filler block between neighbours.
      for (std::size_t i = 1; i < blocks; ++i) EXPECT_EQ(chain.blocks[i] + 2 * c.block_size, chain.blocks[i - 1]);
      break;
    case ChainLayout::EndsEarly:
      // One block holds the file whatever its size: for 5000 bytes in 1 KiB blocks, the data
      // simply runs on past the block's nominal end.
      ASSERT_EQ(chain.blocks.size(), 1u);
      EXPECT_EQ(image.u32_at(chain.first_block()), 0u);
      break;
  }
  EXPECT_EQ(image.u32_at(chain.blocks.back()), 0u);
}

// The sizes sit on the edges: empty, exactly one full block (1020), and one byte more. Blocks of
// 37 bytes hold 33 data bytes, so 500 bytes take 16 blocks whose next words are not aligned to 4.
INSTANTIATE_TEST_SUITE_P(
    ArchiveWriterLayouts, ArchiveWriterChainTest,
    ::testing::Values(ChainCase{ChainLayout::Contiguous, 1024, 0}, ChainCase{ChainLayout::Contiguous, 1024, 1020},
                      ChainCase{ChainLayout::Contiguous, 1024, 1021}, ChainCase{ChainLayout::Contiguous, 64, 1000},
                      ChainCase{ChainLayout::Fragmented, 1024, 1}, ChainCase{ChainLayout::Fragmented, 1024, 5000},
                      ChainCase{ChainLayout::Fragmented, 37, 500}, ChainCase{ChainLayout::EndsEarly, 1024, 1020},
                      ChainCase{ChainLayout::EndsEarly, 1024, 5000}, ChainCase{ChainLayout::EndsEarly, 64, 0}));

// How many files to add and how many entries a node may hold; together they fix how deep the tree
// must be.
struct TreeCase {
  std::size_t files;
  std::uint32_t max_entries;
};

class ArchiveWriterTreeTest : public ::testing::TestWithParam<TreeCase> {};

// The automatic directory is a B-tree: sorted entries, k + 1 children under
// a node of k entries, leaves marked by a zero slot 0, every id exactly once.
TEST_P(ArchiveWriterTreeTest, DirectoryIsABTreeOfAllFiles) {
  const TreeCase c = GetParam();
  ArchiveBuilder builder;
  builder.set_max_entries_per_node(c.max_entries);
  std::vector<std::uint32_t> ids;
  // Steps of 7 leave gaps between the ids, so an id cannot be mistaken for a position in the
  // directory.
  for (std::size_t i = 0; i < c.files; ++i) ids.push_back(static_cast<std::uint32_t>(0x06000000 + 7 * i));
  std::reverse(ids.begin(), ids.end());  // added out of order
  for (std::uint32_t id : ids) builder.add_file(id, {});
  ArchiveImage image = builder.build();
  if (c.files == 0) {
    EXPECT_EQ(image.header.root_offset, 0u);
    return;
  }

  std::vector<std::uint32_t> in_order;
  std::set<std::uint32_t> seen_nodes;
  std::size_t leaf_depth_min = SIZE_MAX;
  std::size_t leaf_depth_max = 0;
  // The lambda receives itself as `self` in order to recurse. It must return void because ASSERT
  // macros leave with a plain return; such a failure ends only the current call, and the callers
  // carry on with their other children.
  auto walk = [&](auto& self, std::uint32_t offset, std::size_t depth) -> void {
    // Besides finding shared nodes, this stops the recursion if a branch leads back to a node
    // already visited.
    ASSERT_TRUE(seen_nodes.insert(offset).second) << "node written twice into the tree";
    const DecodedNode node = decode_node(image, offset);
    ASSERT_GE(node.entry_count, 1u);
    ASSERT_LE(node.entry_count, c.max_entries);
    // The node is checked twice: its bytes against the layout recorded in the image, then each
    // file's recorded slot against the place where its entry was really found.
    EXPECT_EQ(node.entries, image.node(offset).layout.entries);
    for (std::uint32_t i = 0; i < node.entry_count; ++i) {
      const FilePlacement& f = image.file(node.entries[i].id);
      ASSERT_TRUE(f.slot.has_value());
      EXPECT_EQ(f.slot->node_offset, offset);
      EXPECT_EQ(f.slot->index, i);
      EXPECT_EQ(image.u32_at(image.entry_field_offset(node.entries[i].id, EntryField::Id)), node.entries[i].id);
    }
    // In a leaf, every one of the 62 slots must be zero, not just slot 0.
    if (node.branches[0] == 0) {
      EXPECT_TRUE(std::all_of(node.branches.begin(), node.branches.end(), [](std::uint32_t b) { return b == 0; }));
      for (const DatFileEntry& e : node.entries) in_order.push_back(e.id);
      leaf_depth_min = std::min(leaf_depth_min, depth);
      leaf_depth_max = std::max(leaf_depth_max, depth);
      return;
    }
    for (std::size_t slot = 0; slot < 62; ++slot) {
      // The equality works both ways: a node with 2 entries needs slots 0, 1 and 2 filled and
      // slots 3 to 61 zero.
      EXPECT_EQ(node.branches[slot] != 0, slot <= node.entry_count) << "slot " << slot;
    }
    // Visits child 0, entry 0, child 1, entry 1 and so on, ending with the child after the last
    // entry. This order yields the ids sorted exactly when the keys are separated correctly
    // between nodes.
    for (std::uint32_t slot = 0; slot <= node.entry_count; ++slot) {
      self(self, node.branches[slot], depth + 1);
      if (slot < node.entry_count) in_order.push_back(node.entries[slot].id);
    }
  };
  walk(walk, image.header.root_offset, 0);

  std::sort(ids.begin(), ids.end());
  // Equality of the full lists catches missing, repeated and misplaced ids alike.
  EXPECT_EQ(in_order, ids);
  // Leaves may lie on two neighbouring levels, but no further apart.
  EXPECT_LE(leaf_depth_max - leaf_depth_min, 1u);
  // Nodes are placed in pre-order: a parent before its children.
  EXPECT_EQ(*seen_nodes.begin(), image.header.root_offset);
}

// The counts lie around the points where the tree must grow. One node holds 61 entries, so 62
// needs a second level; two full levels hold 61 + 62 * 61 = 3843, so 3844 needs a third. Small
// limits such as 2 and 3 give deep trees from few files.
INSTANTIATE_TEST_SUITE_P(ArchiveWriterShapes, ArchiveWriterTreeTest,
                         ::testing::Values(TreeCase{0, 61}, TreeCase{1, 61}, TreeCase{61, 61}, TreeCase{62, 61},
                                           TreeCase{500, 61}, TreeCase{3843, 61}, TreeCase{3844, 61}, TreeCase{2, 2},
                                           TreeCase{3, 2}, TreeCase{100, 2}, TreeCase{257, 3}));

// Adding an id again must leave one entry, the later one, both in the node's bytes and in the
// image's file record.
TEST(ArchiveWriterTest, DuplicateAddReplacesTheDirectoryEntry) {
  ArchiveBuilder builder;
  builder.add_file(5, to_bytes("old"));
  const DatFileEntry newer = builder.add_file(5, to_bytes("newer"));
  ArchiveImage image = builder.build();
  const DecodedNode root = decode_node(image, image.header.root_offset);
  ASSERT_EQ(root.entries.size(), 1u);
  EXPECT_EQ(root.entries[0], newer);
  EXPECT_EQ(image.file(5).entry, newer);
}

TEST(ArchiveWriterTest, CompressedFileStoresTheLrsForm) {
  ArchiveBuilder builder;
  const Bytes data = text_like_bytes(20000);
  const DatFileEntry entry = builder.add_file(
      3, data,
      {.compressed = true, .bit_flags = 0x40, .timestamp = 77, .version = 2, .layout = ChainLayout::Fragmented});
  ArchiveImage image = builder.build();
  // Compression sets bit 0 on top of the caller's flags: 0x40 becomes 0x41.
  EXPECT_EQ(entry.bit_flags, 0x41u);
  EXPECT_EQ(entry.timestamp, 77u);
  EXPECT_EQ(entry.version, 2u);
  // The entry's size is that of the stored form, not of the contents; it is also the length that
  // follow_chain needs to gather the compressed bytes below.
  EXPECT_LT(entry.size, data.size() / 2);
  const Bytes stored = follow_chain(image, entry.offset, entry.size);
  EXPECT_EQ(stored, lrs_compress(data));
  EXPECT_EQ(decompress_lrs(stored), data);
}

// The false size goes into the entry alone, while the placement keeps the 3 bytes really stored.
// `store_file` adds no directory entry, which is why the slot is empty.
TEST(ArchiveWriterTest, DeclaredSizeOverridesTheEntrySize) {
  ArchiveBuilder builder;
  const DatFileEntry entry = builder.store_file(3, to_bytes("abc"), {.declared_size = 0xFFFFFFF0});
  ArchiveImage image = builder.build();
  EXPECT_EQ(entry.size, 0xFFFFFFF0u);
  EXPECT_EQ(image.file(3).chain.size, 3u);
  EXPECT_FALSE(image.file(3).slot.has_value());
}

TEST(ArchiveWriterTest, ExplicitNodesCanPointAnywhere) {
  ArchiveBuilder builder;
  const DatFileEntry a = builder.store_file(1, to_bytes("a"));
  // Reserving both nodes first makes their offsets known before either is written, so that each
  // can name the other.
  const std::uint32_t parent = builder.reserve_node();
  const std::uint32_t child = builder.reserve_node(ChainLayout::Fragmented);
  NodeLayout parent_layout;
  parent_layout.branches = {child, child};
  parent_layout.entries = {a};
  // An explicit count is written as given, without regard to the single entry supplied.
  parent_layout.entry_count = 62;
  builder.write_node(parent, parent_layout);
  NodeLayout child_layout;
  child_layout.branches[0] = parent;  // a cycle
  builder.write_node(child, child_layout);
  // The root is whatever offset is set here, even a node reserved later than its parent.
  builder.set_root_offset(child);
  ArchiveImage image = builder.build();

  EXPECT_EQ(image.header.root_offset, child);
  const DecodedNode p = decode_node(image, parent);
  EXPECT_EQ(p.branches[0], child);
  EXPECT_EQ(p.branches[1], child);
  EXPECT_EQ(p.entry_count, 62u);
  EXPECT_EQ(p.entries.front(), a);
  EXPECT_EQ(decode_node(image, child).branches[0], parent);
  EXPECT_EQ(image.node(child).chain.layout, ChainLayout::Fragmented);
}

TEST(ArchiveWriterTest, DamageHelpersPatchWhereThePlacementsSay) {
  ArchiveBuilder builder;
  builder.header().block_size = 100;  // entries of the node straddle blocks
  // The 40 entries must fit in the root, because the checks below look up file 33's slot index in
  // that node.
  for (std::uint32_t id = 1; id <= 40; ++id) builder.add_file(id, patterned_bytes(150, id));
  ArchiveImage image = builder.build();
  const std::uint32_t root = image.header.root_offset;

  image.patch_entry(33, EntryField::Size, 0x12345678);
  image.set_branch(root, 61, 0xCAFEF00D);
  image.set_entry_count(root, 62);
  image.set_next_block(image.file(2).chain.first_block(), 0xFFFFFFFC);
  // Changes just the header bytes. `image.block_size` must keep its value of 100, because
  // decode_node follows chains with it; a value of 4 would leave no data bytes per block.
  image.patch_header(HeaderField::BlockSize, 4);

  const DecodedNode node = decode_node(image, root);
  const auto slot = image.file(33).slot.value();
  EXPECT_EQ(node.entries[slot.index].size, 0x12345678u);
  // The id beside the patched size must be unchanged, which shows that the patch stayed within its
  // own field.
  EXPECT_EQ(node.entries[slot.index].id, 33u);
  EXPECT_EQ(node.branches[61], 0xCAFEF00Du);
  EXPECT_EQ(node.entry_count, 62u);
  EXPECT_EQ(image.u32_at(image.file(2).chain.first_block()), 0xFFFFFFFCu);
  EXPECT_EQ(image.u32_at(static_cast<std::uint64_t>(HeaderField::BlockSize)), 4u);

  image.truncate(1000);
  EXPECT_EQ(image.bytes.size(), 1000u);
  // A four-byte write at 998 would end at 1002, past the 1000 bytes left.
  EXPECT_THROW(image.patch_u32(998, 0), std::out_of_range);
}

TEST(ArchiveWriterTest, MisuseIsRefused) {
  ArchiveBuilder small_blocks;
  // A block of 4 bytes holds the next word and nothing else, so no content could be stored.
  small_blocks.header().block_size = 4;
  EXPECT_THROW(small_blocks.add_file(1, to_bytes("x")), std::invalid_argument);

  ArchiveBuilder builder;
  NodeLayout too_many;
  too_many.entries.resize(62);
  EXPECT_THROW(builder.add_node(too_many), std::length_error);
  // A node can be written only at an offset that was reserved for it.
  EXPECT_THROW(builder.write_node(12345, NodeLayout{}), std::out_of_range);
  EXPECT_THROW(builder.set_max_entries_per_node(1), std::invalid_argument);
  // A builder can be built once; the second call must throw instead of giving another image.
  builder.build();
  EXPECT_THROW(builder.build(), std::logic_error);
}

TEST(ArchiveWriterTest, SameInputGivesTheSameBytesOnDisk) {
  // Returns a fresh builder for each run, since one builder cannot be built twice. Even ids are
  // compressed, and id 0 has no contents, so compressing empty input is covered too.
  auto make = [] {
    ArchiveBuilder builder;
    for (std::uint32_t id = 0; id < 300; ++id) {
      builder.add_file(0x0E010000 + id, text_like_bytes(id * 13, id), {.compressed = id % 2 == 0});
    }
    return builder;
  };
  TempDir dir;
  ArchiveBuilder first = make();
  const ArchiveImage written = first.write(dir.file("a.dat"));
  const ArchiveImage again = make().build();
  EXPECT_EQ(written.bytes, again.bytes);
  // The bytes were compared in memory; for the file on disk, only the length is checked.
  EXPECT_EQ(std::filesystem::file_size(dir.file("a.dat")), written.bytes.size());
}

TEST(ArchiveWriterTest, TempDirIsRemovedWithItsFiles) {
  std::filesystem::path where;
  {
    // The inner scope ends the object's life before the final check, while `where` outlives it.
    // The file written here makes the directory non-empty when it is removed.
    TempDir dir;
    where = dir.path();
    const std::filesystem::path file = dir.write_file("x.bin", to_bytes("xyz"));
    EXPECT_EQ(std::filesystem::file_size(file), 3u);
  }
  EXPECT_FALSE(std::filesystem::exists(where));
}

}  // namespace
}  // namespace vennick::dat::testing
