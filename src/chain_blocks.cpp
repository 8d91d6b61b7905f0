// chain_blocks: a chain's block offsets, walked by the chain rules that
// read_chain follows, reading next-block words only.

#include "vennick/dat/chain_blocks.hpp"

#include <array>

#include "block_chain.hpp"
#include "positioned_read.hpp"
#include "vennick/dat/reader.hpp"

namespace vennick::dat {

std::expected<std::vector<std::uint32_t>, DatError> chain_blocks(const DatDatabase& db, std::uint32_t offset,
                                                                 std::uint32_t size) {
  const std::uint64_t end = db.archive_size();
  // No chain can deliver more bytes than the file holds.
  if (size > end) return std::unexpected(DatError::io(IoError::unexpected_eof()));
  detail::ChainCursor chain(db.header().block_size, offset, size);
  std::vector<std::uint32_t> blocks;
  // Bounded: every block but the last gives a whole block's data, and a
  // block that holds none ends the walk in take().
  while (!chain.complete()) {
    std::uint32_t next = 0;
    // The block that completes the file gives what is still wanted,
    // whatever its word says.
    if (!chain.completes_in_this_block()) {
      std::array<std::uint8_t, detail::kNextWordSize> word{};
      if (auto read = read_exact_at_compat(db.native_handle(), word, chain.block()); !read) {
        return std::unexpected(DatError::io(read.error()));
      }
      next = le::u32(word.data());
    }
    const auto taken = chain.take(next);
    if (!taken) return std::unexpected(taken.error());
    // The data is not read, but it must be there for the chain to be read.
    if (chain.data_at() + *taken > end) return std::unexpected(DatError::io(IoError::unexpected_eof()));
    blocks.push_back(static_cast<std::uint32_t>(chain.block()));
    chain.advance(next, *taken);
  }
  if (auto once = chain.passed_each_block_once(offset); !once) return std::unexpected(once.error());
  return blocks;
}

}  // namespace vennick::dat
