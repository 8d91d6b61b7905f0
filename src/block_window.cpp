#include "block_window.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vennick::dat::detail {

std::span<const std::uint8_t> BlockWindow::from(std::uint64_t offset) const {
  if (auto held = ahead_.from(offset); !held.empty()) return held;
  return jumps_.from(offset);
}

void BlockWindow::note_chain_start(std::uint64_t offset, std::uint64_t span) {
  // A chain behind the last one (random access) starts no pass; one ahead
  // counts as near or far, the share weighted towards the recent chains.
  if (chain_started_ && offset >= chain_end_) {
    const std::uint32_t far = offset - chain_end_ > kFarGap ? kWholeShare : 0;
    far_share_ = (far_share_ * 7 + far) / 8;
  }
  chain_started_ = true;
  chain_end_ = offset + span;
}

void BlockWindow::fill_at_chain_start(int fd, std::uint64_t offset, std::uint64_t wanted) {
  // A chain a little behind what the read-ahead region read ahead of is
  // another pass beside it (files whose ids alternate between two regions):
  // the jump region serves it, reading ahead of it in turn, and the first
  // pass keeps its bytes. Replacing them would read a whole window again
  // for each file of the first pass.
  if (ahead_.read_ahead && offset < ahead_.start && ahead_.start - offset <= kCapacity) {
    const bool read_ahead = jumps_.follows(offset) && pass_is_dense();
    jumps_.load(fd, offset, read_ahead ? kJumpCapacity : wanted);
    return;
  }
  const bool read_ahead = ahead_.follows(offset) && pass_is_dense();
  ahead_.load(fd, offset, read_ahead ? kCapacity : wanted);
  ahead_.read_ahead = read_ahead;
}

std::uint64_t BlockWindow::fill_in_chain(int fd, std::uint64_t offset, bool backwards, std::uint64_t block_size,
                                         std::uint64_t length) {
  // The read-ahead region reads forwards; a chain that went back to a block
  // it passed is served by the jump region, which can end at the block.
  if (!backwards && ahead_.follows(offset)) {
    length = std::min<std::uint64_t>(length, ahead_.capacity);
    ahead_.load(fd, offset, length);
    return length;
  }
  if (backwards) {
    length = std::min<std::uint64_t>(std::max(length, block_size), jumps_.capacity);
    const std::uint64_t end = offset + block_size;
    const std::uint64_t start = end > length ? end - length : 0;
    jumps_.load(fd, start, end - start);
    return end - start;
  }
  length = std::min<std::uint64_t>(length, jumps_.capacity);
  jumps_.load(fd, offset, length);
  return length;
}

std::span<const std::uint8_t> BlockWindow::Region::from(std::uint64_t offset) const {
  if (!loaded || offset < start || offset - start >= size) return {};
  const auto skip = static_cast<std::size_t>(offset - start);
  return std::span<const std::uint8_t>(bytes.get() + skip, size - skip);
}

void BlockWindow::Region::load(int fd, std::uint64_t offset, std::uint64_t length) {
  length = std::min<std::uint64_t>(length, capacity);
  if (!bytes) bytes = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);

  loaded = true;
  start = offset;
  size = 0;
  while (size < length) {
    const std::uint64_t at = offset + size;
    if (at > static_cast<std::uint64_t>(INT64_MAX)) break;
    const ssize_t n = ::pread(fd, bytes.get() + size, static_cast<std::size_t>(length) - size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
}

}  // namespace vennick::dat::detail
