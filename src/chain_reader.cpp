#include "chain_reader.hpp"

#include <fmt/format.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "block_chain.hpp"
#include "block_pages.hpp"
#include "block_window.hpp"
#include "positioned_read.hpp"
#include "vennick/dat/reader.hpp"

namespace vennick::dat::detail {
namespace {

// A run of blocks lying end to end is read in chunks of about this many
// bytes: few calls, yet each chunk is still in cache when its next-block
// words are taken out of it.
constexpr std::uint64_t kChunkBytes = std::uint64_t{256} << 10;
// The first chunk of a run, read before the run has shown that it goes on.
constexpr std::uint64_t kFirstChunkBytes = std::uint64_t{32} << 10;
// Most blocks in one chunk, whatever the block size: bounds the side buffer.
constexpr std::size_t kChunkBlocks = 512;

// A chain that jumps by at most this many blocks' length is expected to go
// on with the same stride; one that jumps farther, to lie end to end again.
constexpr std::uint64_t kMaxStrideBlocks = 8;

// A chain read ahead of through the window during a front-to-back pass;
// longer chains are read straight into the caller's buffer.
constexpr std::uint64_t kWindowedChain = std::uint64_t{32} << 10;

// Blocks of one chain read by themselves (no window held them) before the
// rest of the chain is read through pages: a fragmented chain of a well-kept
// archive jumps a few times, and its jumps cost what they always did.
constexpr std::uint32_t kLoneBlocksBeforePages = 64;
// Data past this many bytes in one block (a last block giving the rest of
// the file in one run) is read straight into the caller's buffer.
constexpr std::size_t kMostDataThroughPages = BlockPages::kPageSize;

/// Reads the blocks that follow block() end to end straight into `out`, as
/// long as each block's word names the block after it. Each chunk of blocks
/// is read as it lies in the file with one call, starting where the chunk's
/// data goes in `out`. It runs as many bytes past that data as the chunk has
/// words: where `out` and the `spare` bytes after it have room for them, they
/// land there (one plain read), else in a small side buffer (one read into
/// two parts). The words are then taken out and each block's data moved down
/// to its place, while the chunk is in cache. A call with one or two large
/// parts costs the kernel far less than one with a part per block.
///
/// Moves `chain` past every block read whole and confirmed; the caller
/// carries on from there (a fragmented chain, or a read that came up short,
/// whose error the exact reads then report).
void read_adjacent_blocks(const ChainSource& source, ChainCursor& chain, std::span<std::uint8_t> out,
                          std::size_t spare) {
  const std::uint64_t per_block = chain.data_per_block();
  const std::uint64_t block_size = chain.block_size();
  const std::size_t chunk_blocks =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(kChunkBytes / block_size, 1, kChunkBlocks));
  // Until the chain has shown that it lies end to end, a chunk is small: a
  // fragmented chain wastes little of it.
  const std::size_t first_chunk_blocks =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(kFirstChunkBytes / block_size, 1, chunk_blocks));
  std::array<std::uint8_t, kNextWordSize * kChunkBlocks> side;
  for (bool first = true; !chain.complete(); first = false) {
    // The chunk's m blocks hold `data` bytes of the file behind m words.
    const std::uint8_t* const base = out.data() + chain.gathered();
    const std::size_t blocks = static_cast<std::size_t>(std::min<std::uint64_t>(
        first ? first_chunk_blocks : chunk_blocks, (chain.remaining() + per_block - 1) / per_block));
    const std::size_t data = static_cast<std::size_t>(std::min<std::uint64_t>(chain.remaining(), blocks * per_block));
    // A file that ends within this block needs no word: its data alone, as
    // a plain positioned read would fetch it.
    if (blocks == 1 && chain.completes_in_this_block()) {
      // A short or failed read is left to the exact reads, which report it.
      if (!read_exact_at_compat(source.fd, out.subspan(chain.gathered(), data), chain.data_at())) return;
      chain.advance(0, data);
      return;
    }
    // The chunk's first `in_place` bytes land in `out` (and its spare room),
    // the rest in the side buffer.
    const std::size_t words = kNextWordSize * blocks;
    const std::size_t in_place = chain.gathered() + data + words <= out.size() + spare ? data + words : data;
    std::array<iovec, 2> parts{{{out.data() + chain.gathered(), in_place}, {side.data(), data + words - in_place}}};
    // Offsets come from 32-bit words, so start + a chunk stays far below 2^63.
    const std::uint64_t start = chain.block();
    ssize_t n = 0;
    do {
      n = parts[1].iov_len == 0
              ? ::pread(source.fd, parts[0].iov_base, in_place, static_cast<off_t>(start))
              : ::preadv(source.fd, parts.data(), static_cast<int>(parts.size()), static_cast<off_t>(start));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return;
    const auto got = static_cast<std::uint64_t>(n);

    // Byte `at` of the chunk as it lies in the file.
    const auto chunk_byte = [&](std::uint64_t at) { return at < in_place ? base[at] : side[at - in_place]; };

    // Block by block: each read whole is taken, and the run goes on while
    // its word names the block after it (the word of the block that
    // completes the file does not matter). Block k's data moves down by the
    // k + 1 words before it, never over a word still to be read.
    for (std::size_t k = 0; k < blocks; ++k) {
      const std::uint64_t word_at = k * block_size;
      if (got < word_at + kNextWordSize) return;
      const std::array<std::uint8_t, kNextWordSize> word{chunk_byte(word_at), chunk_byte(word_at + 1),
                                                         chunk_byte(word_at + 2), chunk_byte(word_at + 3)};
      const std::uint32_t next = le::u32(word.data());
      const bool jumps = !chain.completes_in_this_block() && next != chain.adjacent_block();
      const auto taken = chain.take(next);
      if (!taken) return;  // the exact reads report it
      // A last block (word 0) gives everything left, which may run past the chunk.
      const std::uint64_t from = word_at + kNextWordSize;
      if (got < from + *taken) return;

      std::uint8_t* const to = out.data() + chain.gathered();
      const std::size_t in_out =
          static_cast<std::size_t>(from < in_place ? std::min<std::uint64_t>(*taken, in_place - from) : 0);
      if (in_out > 0) std::memmove(to, base + from, in_out);
      if (in_out < *taken) std::memcpy(to + in_out, side.data() + (from + in_out - in_place), *taken - in_out);
      chain.advance(next, *taken);
      if (jumps) return;  // the chain goes on elsewhere
    }
  }
}

/// The bytes the rest of the chain is expected to occupy from block() on.
/// A chain that has just jumped by a few blocks' length (one laid out with
/// other blocks between its own, or backwards) is expected to keep that
/// stride; otherwise its blocks are expected to lie end to end.
std::uint64_t strided_extent(const ChainCursor& chain) {
  const std::uint64_t end_to_end = chain.span_of(chain.remaining());
  if (chain.gathered() == 0 || chain.data_per_block() == 0) return end_to_end;
  const std::uint64_t block_size = chain.block_size();
  const std::uint64_t stride =
      chain.block() > chain.previous() ? chain.block() - chain.previous() : chain.previous() - chain.block();
  if (stride <= block_size || stride > kMaxStrideBlocks * block_size) return end_to_end;
  const std::uint64_t blocks = (chain.remaining() + chain.data_per_block() - 1) / chain.data_per_block();
  return (blocks - 1) * stride + block_size;
}

/// Serves block()'s word from the window, filling it on a miss as the
/// window's policy says. Returns the word, or nothing when the window cannot
/// hold it (the caller then reads it exactly).
std::optional<std::uint32_t> word_through_window(const ChainSource& source, BlockWindow& window, ChainCursor& chain,
                                                 std::uint64_t& readahead_budget) {
  auto held = window.from(chain.block());
  if (held.size() < kNextWordSize) {
    const std::uint64_t wanted = strided_extent(chain);
    if (chain.gathered() == 0) {
      window.fill_at_chain_start(source.fd, chain.block(), wanted);
    } else {
      const std::uint64_t block_bytes = std::max<std::uint64_t>(chain.block_size(), kNextWordSize);
      const std::uint64_t length = readahead_budget >= wanted ? wanted : block_bytes;
      const std::uint64_t asked =
          window.fill_in_chain(source.fd, chain.block(), chain.block() < chain.previous(), block_bytes, length);
      readahead_budget -= std::min(readahead_budget, asked);
    }
    held = window.from(chain.block());
  }
  if (held.size() < kNextWordSize) return std::nullopt;
  return le::u32(held.data());
}

/// Reads block()'s word and data from the pages and moves the chain past
/// it. False, the chain unmoved, when the pages cannot serve it; a chain
/// that cannot go on is left to the exact reads, which report it.
bool read_block_from_pages(const ChainSource& source, BlockPages& pages, ChainCursor& chain,
                           std::span<std::uint8_t> out) {
  std::array<std::uint8_t, kNextWordSize> word{};
  if (!pages.copy(source.fd, chain.block(), word)) return false;
  const std::uint32_t next = le::u32(word.data());
  const auto taken = chain.take(next);
  if (!taken) return false;
  const std::span<std::uint8_t> data = out.subspan(chain.gathered(), *taken);
  if (*taken > kMostDataThroughPages) {
    if (!read_exact_at_compat(source.fd, data, chain.data_at())) return false;
  } else if (!pages.copy(source.fd, chain.data_at(), data)) {
    return false;
  }
  chain.advance(next, *taken);
  return true;
}

}  // namespace

std::size_t chain_read_spare(std::uint32_t block_size, std::uint64_t size) {
  if (block_size <= kNextWordSize) return 0;  // no chain of such blocks is read in chunks
  const std::uint64_t per_block = block_size - kNextWordSize;
  const std::uint64_t blocks = (size + per_block - 1) / per_block;
  return kNextWordSize * static_cast<std::size_t>(std::min<std::uint64_t>(blocks, kChunkBlocks));
}

std::expected<void, DatError> read_chain(const ChainSource& source, std::uint64_t offset, std::span<std::uint8_t> out,
                                         std::size_t spare, BlockWindow* window, std::vector<ByteRange>* used) {
  ChainCursor chain(source.block_size, offset, out.size());
  // A fragmented chain misses the window at every jump; reading ahead on each
  // miss is bounded so that no chain costs more than a few times its span.
  std::uint64_t readahead_budget = 4 * chain.span_of(out.size()) + BlockWindow::kCapacity;
  if (window != nullptr) window->note_chain_start(offset, chain.span_of(out.size()));
  // The block where a run read straight into `out` stopped short: the
  // window and the exact reads take it from there.
  std::optional<std::uint64_t> run_stopped_at;
  std::uint32_t lone_blocks = 0;
  std::unique_ptr<BlockPages> pages;  // made once the chain has jumped too often
  while (!chain.complete()) {
    // Straight into `out` where the window does not hold the block and the
    // chain is not a small one of a front-to-back pass, which the window
    // reads ahead of.
    const bool held = window != nullptr && window->from(chain.block()).size() >= kNextWordSize;
    const bool small_in_pass = window != nullptr && chain.gathered() == 0 && window->continues_pass(chain.block()) &&
                               window->pass_is_dense() && chain.span_of(chain.remaining()) <= kWindowedChain;
    if (!held && chain.in_order() && !small_in_pass && chain.data_per_block() > 0 && run_stopped_at != chain.block()) {
      const bool at_start = chain.gathered() == 0;
      read_adjacent_blocks(source, chain, out, spare);
      if (at_start && window != nullptr) window->note_read_past(offset, offset + chain.span_of(chain.gathered()));
      if (chain.complete()) break;
      run_stopped_at = chain.block();
      continue;
    }

    if (!held && ++lone_blocks > kLoneBlocksBeforePages && !pages) {
      pages = std::make_unique<BlockPages>(chain.span_of(out.size()));
    }
    if (pages) {
      if (read_block_from_pages(source, *pages, chain, out)) continue;
      pages.reset();  // a page that cannot be read in full: the exact reads report why
      lone_blocks = 0;
    }

    std::uint32_t next = 0;
    std::optional<std::uint32_t> word;
    if (window != nullptr) word = word_through_window(source, *window, chain, readahead_budget);
    if (word) {
      next = *word;
    } else {
      std::array<std::uint8_t, kNextWordSize> word_bytes{};
      if (auto r = read_exact_at_compat(source.fd, word_bytes, chain.block()); !r) {
        return std::unexpected(DatError::io(r.error()));
      }
      next = le::u32(word_bytes.data());
    }
    const auto taken = chain.take(next);
    if (!taken) return std::unexpected(taken.error());

    const std::size_t done = chain.gathered();
    const auto in_window = window != nullptr ? window->from(chain.data_at()) : std::span<const std::uint8_t>();
    const std::size_t copied = std::min(in_window.size(), *taken);
    if (copied > 0) std::memcpy(out.data() + done, in_window.data(), copied);
    if (copied < *taken) {
      auto r = read_exact_at_compat(source.fd, out.subspan(done + copied, *taken - copied), chain.data_at() + copied);
      if (!r) return std::unexpected(DatError::io(r.error()));
    }
    chain.advance(next, *taken);
  }
  if (auto once = chain.passed_each_block_once(offset); !once) return once;
  if (used != nullptr) {
    const std::vector<ByteRange> ranges = chain.byte_ranges();
    used->insert(used->end(), ranges.begin(), ranges.end());
  }
  return {};
}

}  // namespace vennick::dat::detail
