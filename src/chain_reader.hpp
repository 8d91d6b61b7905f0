#pragma once
// Gathers a block chain's bytes into a caller's buffer: the chain rules of
// ChainCursor, fetched from the archive file in as few calls as the layout
// allows.
//
// Where a chain's blocks lie end to end (most chains), each chunk of blocks
// goes straight from the file into the caller's buffer with one read (its
// last few bytes into a small side buffer when the buffer has no room after
// it); the next-block words are then taken out in place while the chunk is
// in cache. A file that ends in its first block is one plain positioned read
// of its data. A caller's BlockWindow, when given, serves what it serves
// well: the blocks of fragmented chains, and small files met during a
// front-to-back pass that leaves little between them, which it reads ahead
// of in large steps. Without one, whatever the runs leave is read block by
// block, and nothing is kept between calls. A chain that keeps jumping past
// what the window serves (blocks laid backwards or shuffled) is read from
// pages kept for the rest of the chain (BlockPages).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "block_chain.hpp"
#include "vennick/dat/error.hpp"

namespace vennick::dat::detail {

class BlockWindow;

/// The open archive a chain is read from.
struct ChainSource {
  int fd = -1;
  std::uint32_t block_size = 0;
};

/// Fills `out` with the chain of `out.size()` bytes whose first block is at
/// `offset`. Results and errors are those of a walk that reads each block's
/// word and data with exact positioned reads; on error `out` holds
/// unspecified bytes.
///
/// The `spare` bytes that follow `out` in memory may be overwritten: with
/// room there for a chunk's next-block words, a chunk of blocks lying end to
/// end is read with one plain call rather than a vectored one, which costs
/// the kernel less (most of a small file's read).
///
/// `window`, when not null, holds bytes of this archive only; it is read
/// through and refilled as its policy says.
///
/// A chain that comes back to a block it passed is Corruption. `used`, when
/// not null, receives the bytes of the archive the chain's blocks occupy.
std::expected<void, DatError> read_chain(const ChainSource& source, std::uint64_t offset, std::span<std::uint8_t> out,
                                         std::size_t spare = 0, BlockWindow* window = nullptr,
                                         std::vector<ByteRange>* used = nullptr);

/// The spare bytes after a buffer for a chain of `size` bytes that let
/// read_chain read every chunk of it with plain calls: at most a few KiB.
std::size_t chain_read_spare(std::uint32_t block_size, std::uint64_t size);

}  // namespace vennick::dat::detail
