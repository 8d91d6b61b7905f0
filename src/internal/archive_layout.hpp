#pragma once
// Where everything lies in an archive file: every on-disk offset and size the
// library reads by. All integers are little-endian.
//
//   offset 320  the header, 80 bytes
//   blocks      every block is `block_size` bytes: a u32 next-block offset
//               (0 on the last block of a chain), then block_size - 4 data bytes
//   directory   a B-tree of 1716-byte nodes, each stored as a block chain:
//                 0    62 x u32  child node offsets (0 = no child)
//                 248  u32       entry count (at most 61 are meaningful)
//                 252  61 x 24   directory entries

#include <cstddef>
#include <cstdint>

namespace vennick::dat::layout {

/// Absolute offset of the header.
inline constexpr std::uint64_t kHeaderOffset = 320;
/// Bytes of the header.
inline constexpr std::size_t kHeaderSize = 80;

/// Bytes of the next-block word that starts every block.
inline constexpr std::uint32_t kNextBlockWordSize = 4;

/// Bytes of one directory node (stored as a block chain).
inline constexpr std::uint32_t kNodeSize = 1716;
/// Child node offsets at the start of a node.
inline constexpr std::size_t kBranchCount = 62;
/// Offset of a node's entry count: just after its child offsets.
inline constexpr std::size_t kEntryCountAt = 4 * kBranchCount;
/// Entry slots in a node.
inline constexpr std::size_t kEntrySlots = 61;
/// Offset of a node's first entry: just after its entry count.
inline constexpr std::size_t kEntriesAt = kEntryCountAt + 4;
/// Bytes of one directory entry.
inline constexpr std::size_t kEntrySize = 24;

static_assert(kEntriesAt + kEntrySlots * kEntrySize == kNodeSize, "a node's entries end where the node does");

}  // namespace vennick::dat::layout
