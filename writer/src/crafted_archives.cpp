#include "writer/crafted_archives.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <vector>

namespace vennick::dat::testing {
namespace {

constexpr std::uint32_t kTinyBlocks = 5;
// Leaves start every 9 blocks: a leaf's branch word (its bytes 0 to 3) and
// entry count (bytes 248 to 251, 248 = 27 * 9 + 5) then read the same
// pattern bytes in every leaf.
constexpr std::uint32_t kLeafStride = 9;
constexpr std::array<std::uint8_t, kLeafStride> kLeafPattern{0, 0, 0, 0, 0xA5, 61, 0, 0, 0};
constexpr std::uint32_t kHeadBytes = DatDatabase::kBranchCount * 4 + 4;

/// A node's own 252 bytes: `children` as its branches, 61 entries.
Bytes node_head(std::span<const std::uint32_t> children) {
  Bytes head(kHeadBytes, 0);
  for (std::size_t i = 0; i < children.size(); ++i) {
    for (std::size_t b = 0; b < 4; ++b) head[4 * i + b] = static_cast<std::uint8_t>(children[i] >> (8 * b));
  }
  head[kHeadBytes - 4] = static_cast<std::uint8_t>(children.size() - 1);  // n entries, n + 1 children
  return head;
}

}  // namespace

ArchiveImage archive_of_shared_nodes(std::uint32_t leaves) {
  ArchiveBuilder builder;
  builder.header().block_size = kTinyBlocks;
  Bytes pattern(static_cast<std::size_t>(kLeafStride) * leaves + DatDatabase::kNodeSize);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = kLeafPattern[i % kLeafStride];
  const ChainPlacement shared = builder.store_chain(pattern);

  std::vector<std::uint32_t> level;
  for (std::uint32_t m = 0; m < leaves; ++m) level.push_back(shared.blocks[static_cast<std::size_t>(m) * kLeafStride]);
  // Each level up lists 62 nodes of the one below; a node's head links on
  // to the shared chain, which gives its entries.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> heads;  // last block of a head, its first
  while (level.size() > 1) {
    std::vector<std::uint32_t> above;
    for (std::size_t i = 0; i < level.size(); i += DatDatabase::kBranchCount) {
      const std::size_t n = std::min<std::size_t>(DatDatabase::kBranchCount, level.size() - i);
      const ChainPlacement head = builder.store_chain(node_head(std::span(level).subspan(i, n)));
      heads.emplace_back(head.blocks.back(), head.first_block());
      above.push_back(head.first_block());
    }
    level = std::move(above);
  }
  builder.set_root_offset(level.front());
  ArchiveImage image = builder.build();
  for (const auto& [last, first] : heads) image.set_next_block(last, shared.first_block());
  return image;
}

ShuffledChain archive_of_shuffled_chain(std::uint32_t size, bool backwards) {
  ArchiveBuilder builder;
  builder.header().block_size = kTinyBlocks;
  const Bytes data = patterned_bytes(size, 5);
  builder.add_file(1, data);
  ArchiveImage image = builder.build();
  const std::vector<std::uint32_t>& blocks = image.file(1).chain.blocks;
  std::vector<std::size_t> order(blocks.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (backwards) {
    std::reverse(order.begin(), order.end());
  } else {
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
  }
  ShuffledChain shuffled;
  shuffled.contents.reserve(size);
  for (std::size_t k = 0; k < order.size(); ++k) {
    image.set_next_block(blocks[order[k]], k + 1 < order.size() ? blocks[order[k + 1]] : 0);
    shuffled.contents.push_back(data[order[k]]);
  }
  image.patch_entry(1, EntryField::Offset, blocks[order.front()]);
  shuffled.image = std::move(image);
  return shuffled;
}

ArchiveImage archive_of_zigzag_files(std::uint32_t count) {
  constexpr std::uint32_t kBlocks = 64;
  constexpr std::uint32_t kHalf = 4096 / kBlocks;  // files in 4 KiB
  ArchiveBuilder builder;
  builder.header().block_size = kBlocks;
  // Segments of 8 KiB: 4 KiB of odd ids, then 4 KiB of the even ids after
  // them, so that neighbours in id order lie 4 KiB apart.
  std::vector<DatFileEntry> entries(count);
  for (std::uint32_t segment = 0; segment * 2 * kHalf < count; ++segment) {
    for (std::uint32_t side = 0; side < 2; ++side) {
      for (std::uint32_t k = 0; k < kHalf; ++k) {
        const std::uint32_t index = 2 * (segment * kHalf + k) + side;
        if (index < count) entries[index] = builder.store_file(index + 1, Bytes{static_cast<std::uint8_t>(side)});
      }
    }
  }
  // Listed in leaves of 61 under one root and its inner nodes.
  std::vector<std::uint32_t> level;
  std::vector<DatFileEntry> separators;
  std::size_t i = 0;
  while (i < entries.size()) {
    NodeLayout leaf;
    const std::size_t n = std::min<std::size_t>(DatDatabase::kEntrySlots, entries.size() - i);
    leaf.entries.assign(entries.begin() + static_cast<std::ptrdiff_t>(i),
                        entries.begin() + static_cast<std::ptrdiff_t>(i + n));
    level.push_back(builder.add_node(leaf));
    i += n;
    if (i < entries.size()) separators.push_back(entries[i++]);
  }
  while (level.size() > 1) {
    std::vector<std::uint32_t> above;
    std::vector<DatFileEntry> above_separators;
    for (std::size_t j = 0; j < level.size(); j += DatDatabase::kBranchCount) {
      const std::size_t n = std::min<std::size_t>(DatDatabase::kBranchCount, level.size() - j);
      NodeLayout node;
      for (std::size_t c = 0; c < n; ++c) node.branches[c] = level[j + c];
      node.entries.assign(separators.begin() + static_cast<std::ptrdiff_t>(j),
                          separators.begin() + static_cast<std::ptrdiff_t>(j + n - 1));
      above.push_back(builder.add_node(node));
      if (j + n < level.size()) above_separators.push_back(separators[j + n - 1]);
    }
    level = std::move(above);
    separators = std::move(above_separators);
  }
  builder.set_root_offset(level.front());
  return builder.build();
}

}  // namespace vennick::dat::testing
