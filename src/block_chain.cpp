#include "block_chain.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vennick::dat::detail {

std::uint64_t ChainCursor::span_of(std::uint64_t bytes) const {
  const std::uint64_t per_block = data_per_block();
  const std::uint64_t blocks = per_block == 0 ? 1 : (bytes + per_block - 1) / per_block;
  return bytes + kNextWordSize * blocks;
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
