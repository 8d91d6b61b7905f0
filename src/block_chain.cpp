#include "block_chain.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vennick::dat::detail {

std::uint64_t ChainCursor::span_of(std::uint64_t bytes) const {
  const std::uint64_t per_block = data_per_block();
  const std::uint64_t blocks = per_block == 0 ? 1 : (bytes + per_block - 1) / per_block;
  return bytes + kNextWordSize * blocks;
}

std::optional<std::uint32_t> ChainCursor::block_passed_twice() const {
  if (!stepped_back_) return std::nullopt;
  // Two runs share a block when their blocks lie in step (the same offset
  // modulo the block size) and their spans meet: ordered by that residue,
  // then by offset, only neighbours need comparing. The key is made once
  // per run, as a division in every comparison would cost more than the
  // reads (measured: a third of reading a shuffled chain of 5-byte blocks).
  struct Keyed {
    std::uint64_t key;  ///< residue in the high word, offset in the low
    std::uint32_t blocks;
  };
  const std::uint64_t step = block_size_;
  std::vector<Keyed> keyed;
  keyed.reserve(runs_.size() + 1);
  const auto add = [&](const BlockRun& run) { keyed.push_back({(run.first % step) << 32 | run.first, run.blocks}); };
  for (const BlockRun& run : runs_) add(run);
  if (run_.blocks > 0) add(run_);
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  for (std::size_t i = 1; i < keyed.size(); ++i) {
    const Keyed& before = keyed[i - 1];
    const Keyed& after = keyed[i];
    const std::uint64_t before_first = before.key & 0xFFFFFFFF;
    const std::uint64_t after_first = after.key & 0xFFFFFFFF;
    const bool in_step = before.key >> 32 == after.key >> 32;
    if (in_step && after_first < before_first + step * before.blocks) return static_cast<std::uint32_t>(after_first);
  }
  return std::nullopt;
}

std::expected<void, DatError> ChainCursor::passed_each_block_once(std::uint64_t first_block) const {
  if (const auto twice = block_passed_twice()) {
    return std::unexpected(DatError::corruption(
        fmt::format("the chain at offset 0x{:08X} comes back to the block at 0x{:08X}", first_block, *twice)));
  }
  return {};
}

std::vector<ByteRange> ChainCursor::byte_ranges() const {
  std::vector<ByteRange> ranges;
  ranges.reserve(runs_.size() + 1);
  // Every block but the last gives a whole block's data.
  for (const BlockRun& run : runs_) ranges.push_back({run.first, run.first + std::uint64_t{block_size_} * run.blocks});
  if (run_.blocks > 0) {
    const std::uint64_t start = run_.first;
    ranges.push_back({start, start + std::uint64_t{block_size_} * (run_.blocks - 1) + kNextWordSize + last_taken_});
  }
  return ranges;
}

std::expected<std::size_t, DatError> ChainCursor::take(std::uint32_t next) const {
  if (next == 0) return remaining();  // the last block: everything left, contiguous
  // A block of 4 bytes or fewer carries no data: following it would never end.
  if (block_size_ <= kNextWordSize) {
    return std::unexpected(DatError::corruption(
        fmt::format("block size {} leaves no room for data in the chain at offset 0x{:08X}", block_size_, block_)));
  }
  return static_cast<std::size_t>(std::min<std::uint64_t>(remaining(), data_per_block()));
}

}  // namespace vennick::dat::detail
