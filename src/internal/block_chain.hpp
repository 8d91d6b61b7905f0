#pragma once
/// The rules of a block chain, apart from how its bytes are fetched.
///
/// Every block is `block_size` bytes: a u32 next-block offset, then
/// `block_size - 4` data bytes. A file of `size` bytes is gathered from its
/// first block on; each block gives all its data bytes, except that a block
/// whose next-block word is 0 is the last and gives everything still wanted
/// in one contiguous run, and the block that completes the file gives only
/// what is still wanted. Gathering stops as soon as `size` bytes are in:
/// the word of a block past that point is never read.
///
/// No chain visits a block twice: a chain that comes back to a block it
/// passed would go round forever, and only its declared size would end it.
/// The cursor keeps the runs of blocks lying end to end that it passed (one
/// for most chains), so that a chain that stepped back can be checked.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "archive_layout.hpp"
#include "vennick/dat/error.hpp"

namespace vennick::dat::detail {

/// Bytes of the next-block word that starts every block.
inline constexpr std::uint32_t kNextWordSize = layout::kNextBlockWordSize;

/// Blocks a chain passed that lie end to end: `blocks` blocks from `first`.
struct BlockRun {
  std::uint32_t first = 0;
  std::uint32_t blocks = 0;
};

/// Bytes of the archive a chain's blocks occupy: from `start` to `end`.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

/// Where one gathering of a chain stands: the block to read next and how
/// many bytes are in. It reads nothing itself; the caller fetches each
/// block's word and data however it likes and reports them here.
class ChainCursor {
 public:
  /// A chain of `size` bytes whose first block is at `first_block`, in an
  /// archive of `block_size`-byte blocks.
  ChainCursor(std::uint32_t block_size, std::uint64_t first_block, std::size_t size)
      : block_size_(block_size),
        block_(first_block),
        previous_(first_block),
        size_(size),
        run_{static_cast<std::uint32_t>(first_block), 0} {}

  /// Whether every byte is in; the next block's word is then not read.
  bool complete() const { return gathered_ == size_; }
  /// Offset of the block to read next (64 bits: an offset plus 4 may pass 2^32).
  std::uint64_t block() const { return block_; }
  /// Offset of the block read before block(); the first block at the start.
  std::uint64_t previous() const { return previous_; }
  /// Offset of block()'s data.
  std::uint64_t data_at() const { return block_ + kNextWordSize; }
  /// Bytes in so far.
  std::size_t gathered() const { return gathered_; }
  /// Bytes still wanted.
  std::size_t remaining() const { return size_ - gathered_; }

  /// Bytes of every block, word included.
  std::uint32_t block_size() const { return block_size_; }
  /// Whether block() lies right after previous(): the chain has not jumped.
  bool in_order() const { return gathered_ == 0 || block_ == previous_ + block_size_; }
  /// Data bytes in one block; 0 when blocks are too small to hold any.
  std::uint64_t data_per_block() const { return block_size_ > kNextWordSize ? block_size_ - kNextWordSize : 0; }
  /// Whether block() completes the file whatever its next-block word says.
  bool completes_in_this_block() const { return remaining() <= data_per_block(); }
  /// Bytes that `bytes` of data occupy when their blocks lie end to end.
  std::uint64_t span_of(std::uint64_t bytes) const;
  /// Offset of the block after block() when the chain's blocks lie end to end.
  std::uint64_t adjacent_block() const { return block_ + block_size_; }

  /// Data bytes block() gives when its next-block word is `next`, or the
  /// corruption a chain that cannot go on is.
  std::expected<std::size_t, DatError> take(std::uint32_t next) const;
  /// Records that block() gave `taken` bytes (as take() said) and that its
  /// word was `next`: the chain moves on to that block.
  void advance(std::uint32_t next, std::size_t taken) {
    gathered_ += taken;
    last_taken_ = taken;
    ++run_.blocks;
    // The word of the block that completes the file names no block of it.
    if (!complete() && next != block_ + block_size_) {
      runs_.push_back(run_);
      run_ = {next, 0};
      // Only a chain that steps back (or stays) can come back to a block.
      if (next <= block_) stepped_back_ = true;
    }
    previous_ = block_;
    block_ = next;
  }

  /// A block the chain passed twice, or nothing. Costs nothing for a chain
  /// that never stepped back, O(r log r) in its runs otherwise.
  std::optional<std::uint32_t> block_passed_twice() const;
  /// Nothing when no block was passed twice, else the corruption such a
  /// chain is, told by `first_block`, where the chain starts.
  std::expected<void, DatError> passed_each_block_once(std::uint64_t first_block) const;
  /// The bytes of the archive the blocks passed so far occupy, words
  /// included: a range per run of blocks lying end to end.
  std::vector<ByteRange> byte_ranges() const;

 private:
  std::uint32_t block_size_;
  std::uint64_t block_;
  std::uint64_t previous_;
  std::size_t size_;
  std::size_t gathered_ = 0;
  std::size_t last_taken_ = 0;  ///< data bytes of the block passed last
  BlockRun run_;                ///< the run block() belongs to, blocks passed so far
  std::vector<BlockRun> runs_;  ///< the runs before it; empty for a chain lying end to end
  bool stepped_back_ = false;   ///< whether a block named one at or before itself
};

}  // namespace vennick::dat::detail
