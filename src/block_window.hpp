#pragma once
// A per-thread window of archive bytes that serves block-chain reads.
//
// Following a chain block by block costs two positioned reads per block. The
// window instead reads the bytes a chain is expected to occupy (its blocks
// laid end to end) in one call and serves the next-block words and the data
// from memory. Reads that the window does not cover fall back to exact
// positioned reads, so results and errors are those of the block-by-block
// walk. When a thread reads an archive front to back, the window reads ahead
// in large steps; for scattered reads it reads only what the chain needs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vennick::dat::detail {

class BlockWindow {
 public:
  static constexpr std::size_t kCapacity = std::size_t{1} << 20;
  /// A read this close after the window's end counts as sequential.
  static constexpr std::uint64_t kSequentialGap = std::uint64_t{256} << 10;

  /// The calling thread's window.
  static BlockWindow& for_this_thread();

  /// The bytes the window holds for archive `owner` from `offset` to its
  /// end; empty when it does not hold `offset`.
  std::span<const std::uint8_t> from(std::uint64_t owner, std::uint64_t offset) const;

  /// Refills the window at `offset` for a chain expected to need `wanted`
  /// more bytes; reads ahead a whole window when `offset` follows what the
  /// window held. Best effort, as load().
  void fill(std::uint64_t owner, int fd, std::uint64_t offset, std::uint64_t wanted);

  /// Refills the window with the bytes that end at `end` (at most `length`
  /// of them), for chains whose blocks run backwards.
  void fill_ending_at(std::uint64_t owner, int fd, std::uint64_t end, std::uint64_t length);

  /// True when `offset` lies before the window's bytes of archive `owner`.
  bool is_before(std::uint64_t owner, std::uint64_t offset) const { return owner == owner_ && offset < start_; }

  /// Reads `length` bytes (at most kCapacity) at `offset`. Best effort: a
  /// short read (end of file) or a failed read leaves the window holding
  /// what could be read, possibly nothing; the caller's exact reads then
  /// report the failure.
  void load(std::uint64_t owner, int fd, std::uint64_t offset, std::uint64_t length);

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t owner_ = 0;
  std::uint64_t start_ = 0;
  std::size_t size_ = 0;
};

}  // namespace vennick::dat::detail
