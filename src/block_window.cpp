#include "block_window.hpp"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace vennick::dat::detail {

BlockWindow& BlockWindow::for_this_thread() {
  thread_local BlockWindow window;
  return window;
}

std::span<const std::uint8_t> BlockWindow::from(std::uint64_t owner, std::uint64_t offset) const {
  if (owner != owner_ || offset < start_ || offset - start_ >= size_) return {};
  const auto skip = static_cast<std::size_t>(offset - start_);
  return std::span<const std::uint8_t>(bytes_.data() + skip, size_ - skip);
}

void BlockWindow::fill(std::uint64_t owner, int fd, std::uint64_t offset, std::uint64_t wanted) {
  const bool sequential = owner == owner_ && offset >= start_ && offset - start_ <= size_ + kSequentialGap;
  load(owner, fd, offset, sequential ? kCapacity : wanted);
}

void BlockWindow::fill_ending_at(std::uint64_t owner, int fd, std::uint64_t end, std::uint64_t length) {
  length = std::min<std::uint64_t>(length, kCapacity);
  const std::uint64_t start = end > length ? end - length : 0;
  load(owner, fd, start, end - start);
}

void BlockWindow::load(std::uint64_t owner, int fd, std::uint64_t offset, std::uint64_t length) {
  length = std::min<std::uint64_t>(length, kCapacity);
  if (bytes_.size() < length) bytes_.resize(std::max<std::size_t>(static_cast<std::size_t>(length), 4096));

  owner_ = owner;
  start_ = offset;
  size_ = 0;
  while (size_ < length) {
    const std::uint64_t at = offset + size_;
    if (at > static_cast<std::uint64_t>(INT64_MAX)) break;
    const ssize_t n =
        ::pread(fd, bytes_.data() + size_, static_cast<std::size_t>(length) - size_, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_ += static_cast<std::size_t>(n);
  }
}

}  // namespace vennick::dat::detail
