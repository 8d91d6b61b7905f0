#include "vennick/dat/detail/entry_array.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace vennick::dat::detail {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

std::size_t round_up(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

}  // namespace

void* map_large_block(std::size_t& bytes, std::size_t& mapped) {
  // Rounding up to whole huge pages costs memory that is resident though
  // unused; it is worth it only when that is a small part of the block.
  const std::size_t whole = round_up(bytes, kHugePage);
  if (whole - bytes <= bytes / 8) {
    bytes = whole;
  } else if (bytes < kHugePage) {
    return nullptr;  // small: the heap serves it
  } else {
    bytes = round_up(bytes, kPage);  // the last, partial huge page in small pages
  }
  // Mapped with a huge page's worth to spare, then trimmed to an aligned block.
  void* const area = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(area);
  const std::uintptr_t aligned = round_up(start, kHugePage);
  if (aligned > start) ::munmap(area, aligned - start);
  const std::uintptr_t end = start + bytes + kHugePage;
  if (end > aligned + bytes) ::munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
  // Best effort: without huge pages the block works the same, only slower to touch.
  ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  mapped = bytes;
  return reinterpret_cast<void*>(aligned);
}

void unmap_large_block(void* block, std::size_t mapped) {
  if (block != nullptr) ::munmap(block, mapped);
}

}  // namespace vennick::dat::detail
