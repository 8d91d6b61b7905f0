/*
 * Copies byte ranges of a file through a direct-mapped cache of its pages, so that nearby small
 * reads share one pread. A page can live only in the slot of its number modulo the slot count, and
 * loading it evicts the page there. Slots are keyed by page number alone, so one object must serve
 * one file.
 */
#include "block_pages.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vennick::dat::detail {
namespace {

// At most 64 MiB of pages for one chain, whatever its size.
constexpr std::uint64_t kMostSlots = (std::uint64_t{64} << 20) / BlockPages::kPageSize;
constexpr std::uint64_t kLeastSlots = 16;

}  // namespace

// A span of 0 gives 2 slots, raised to 16.
BlockPages::BlockPages(std::uint64_t span)
    : slots_(static_cast<std::size_t>(std::clamp<std::uint64_t>(2 * span / kPageSize + 2, kLeastSlots, kMostSlots))),
      bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(slots_ * kPageSize)),
      page_of_(slots_, kNoPage),
      size_of_(slots_, 0) {}

bool BlockPages::copy(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    const std::uint64_t page = at / kPageSize;
    const std::size_t slot = static_cast<std::size_t>(page % slots_);
    std::uint8_t* const bytes = bytes_.get() + slot * kPageSize;
    if (page_of_[slot] != page) {
      const std::uint64_t page_start = page * kPageSize;
      // Keeps every offset passed to pread within a signed 64-bit range.
      if (page_start > static_cast<std::uint64_t>(INT64_MAX) - kPageSize) return false;
      std::size_t got = 0;
      while (got < kPageSize) {
        const ssize_t n = ::pread(fd, bytes + got, kPageSize - got, static_cast<off_t>(page_start + got));
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both leave a short page, cached with the bytes it got.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      page_of_[slot] = page;
      size_of_[slot] = static_cast<std::uint32_t>(got);
    }
    const std::size_t skip = static_cast<std::size_t>(at - page * kPageSize);
    // Nothing cached at this offset: fails, though earlier pages may already have filled part of
    // `out`. Past this check n is at least 1, so the loop ends.
    if (skip >= size_of_[slot]) return false;
    const std::size_t n = std::min<std::size_t>(size_of_[slot] - skip, out.size() - done);
    std::memcpy(out.data() + done, bytes + skip, n);
    done += n;
  }
  return true;
}

}  // namespace vennick::dat::detail
