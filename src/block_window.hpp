#pragma once
// A window of one archive's bytes that serves block-chain reads: the state
// of a FileReader, which its caller keeps for one thread's pass over files.
//
// Following a chain block by block costs two positioned reads per block. The
// window instead reads the bytes a chain is expected to occupy (its blocks
// laid end to end) in one call and serves the next-block words and the data
// from memory. Reads that the window does not cover fall back to exact
// positioned reads, so results and errors are those of the block-by-block
// walk. When a reader reads an archive front to back, the window reads ahead
// in large steps; for scattered reads it reads only what the chain needs.
//
// The window has two regions: one that chains are read from where they
// start, and which reads ahead while a thread moves front to back; and one
// for the blocks a chain jumps to elsewhere. A fragmented chain met during
// a front-to-back pass thus leaves the read-ahead in place for the chains
// after it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vennick::dat::detail {

class BlockWindow {
 public:
  /// Most bytes the read-ahead region holds: large reads go straight to the
  /// caller's buffer, so the window only steps over small files, and a
  /// thread keeps little between calls.
  static constexpr std::size_t kCapacity = std::size_t{256} << 10;
  /// Most bytes the jump region holds: a fragmented chain's blocks.
  static constexpr std::size_t kJumpCapacity = std::size_t{64} << 10;
  /// A read this close after the window's end counts as sequential.
  static constexpr std::uint64_t kSequentialGap = std::uint64_t{256} << 10;
  /// A chain that starts more than this far past the end of the one before
  /// counts as far: a read costs about as much as copying this many bytes
  /// more in one. A pass is dense while fewer than half of its recent chains
  /// are far (a fragmented chain now and then, whose other blocks lie
  /// before its first, does not make it sparse).
  static constexpr std::uint64_t kFarGap = std::uint64_t{8} << 10;

  /// The bytes the window holds from `offset` to the end of the region
  /// holding it; empty when neither region holds `offset`.
  std::span<const std::uint8_t> from(std::uint64_t offset) const;

  /// Whether a chain starting at `offset` continues the front-to-back pass
  /// the window has been reading ahead of.
  bool continues_pass(std::uint64_t offset) const {
    return ahead_.follows(offset) || (passed_ && offset >= passed_start_ &&
                                      offset - passed_start_ <= passed_end_ - passed_start_ + kSequentialGap);
  }

  /// Notes that a chain starts at `offset` and spans
  /// `span` bytes if its blocks lie end to end: how far a front-to-back pass
  /// skips from one chain to the next tells whether reading ahead pays.
  void note_chain_start(std::uint64_t offset, std::uint64_t span);

  /// Whether the chains of the current pass lie close enough together that
  /// reading a whole window ahead costs less than a read per chain. A pass
  /// that reads a few bytes of files far apart (their size prefixes, say)
  /// reads each chain by itself instead of copying all that lies between.
  bool pass_is_dense() const { return far_share_ < kWholeShare / 2; }

  /// Records that a chain's bytes from `start` to `end` were read past the
  /// window, straight into a caller's buffer: a chain
  /// that follows them continues the pass as if the window had read them.
  void note_read_past(std::uint64_t start, std::uint64_t end) {
    passed_ = true;
    passed_start_ = start;
    passed_end_ = std::max(start, end);
  }

  /// Refills the window at the start of a chain, at `offset`, for a chain
  /// expected to need `wanted` bytes; reads ahead a whole window when
  /// `offset` follows what the window read before and the pass is dense.
  /// Best effort, as Region::load().
  void fill_at_chain_start(int fd, std::uint64_t offset, std::uint64_t wanted);

  /// Refills the window in the middle of a chain, at the block at `offset`
  /// (`block_size` bytes), reading at most `length` bytes: into the
  /// read-ahead region when the chain goes forwards and the block follows
  /// its bytes, else into the jump region, forwards from the block or, when
  /// the chain has just jumped `backwards`, the bytes that end with the
  /// block.
  /// Returns the bytes it asked for: `length` within the region's capacity.
  std::uint64_t fill_in_chain(int fd, std::uint64_t offset, bool backwards, std::uint64_t block_size,
                              std::uint64_t length);

 private:
  struct Region {
    /// `capacity` bytes from the first load on, never filled before a read
    /// lands in them: pages no read reaches are never touched.
    std::unique_ptr<std::uint8_t[]> bytes;
    bool loaded = false;      ///< whether start and size describe a read; false until the first
    bool read_ahead = false;  ///< whether the last load read ahead of a pass
    std::uint64_t start = 0;
    std::size_t size = 0;

    std::span<const std::uint8_t> from(std::uint64_t offset) const;
    bool follows(std::uint64_t offset) const {
      return loaded && offset >= start && offset - start <= size + kSequentialGap;
    }
    std::size_t capacity = kCapacity;  ///< most bytes the region ever holds

    /// Reads `length` bytes (at most `capacity`) at `offset`. Best effort: a
    /// short read (end of file) or a failed read leaves the region holding
    /// what could be read, possibly nothing; the caller's exact reads then
    /// report the failure.
    void load(int fd, std::uint64_t offset, std::uint64_t length);
  };

  static Region jump_region() {
    Region region;
    region.capacity = kJumpCapacity;
    return region;
  }

  bool passed_ = false;  ///< whether a read went past the window; its bytes below
  std::uint64_t passed_start_ = 0;
  std::uint64_t passed_end_ = 0;

  bool chain_started_ = false;   ///< whether a chain was started; where it ends below
  std::uint64_t chain_end_ = 0;  ///< where the last chain ends if its blocks lie end to end
  /// Share of the recent chains that started far, in 1/kWholeShare.
  static constexpr std::uint32_t kWholeShare = 256;
  std::uint32_t far_share_ = 0;

  Region ahead_;                  ///< where chains start; reads ahead on a front-to-back pass
  Region jumps_ = jump_region();  ///< blocks a chain jumps to outside the read-ahead region
};

}  // namespace vennick::dat::detail
