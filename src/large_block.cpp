#include "vennick/dat/detail/entry_array.hpp"

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace vennick::dat::detail {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

std::size_t round_up(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

/// The length a block of `bytes` is mapped with: whole huge pages when that
/// wastes little (memory that is resident though unused), else the last,
/// partial huge page in small pages; 0 for a small block, which the heap
/// serves.
std::size_t large_block_length(std::size_t bytes) {
  const std::size_t whole = round_up(bytes, kHugePage);
  if (whole - bytes <= bytes / 8) return whole;
  if (bytes < kHugePage) return 0;
  return round_up(bytes, kPage);
}

}  // namespace

void* map_large_block(std::size_t& bytes, std::size_t& mapped) {
  if (bytes > static_cast<std::size_t>(-1) / 2) return nullptr;
  const std::size_t length = large_block_length(bytes);
  if (length == 0) return nullptr;
  bytes = length;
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

void* grow_large_block(void* block, std::size_t mapped, std::size_t& bytes, std::size_t& grown_mapped) {
  std::size_t length = bytes;
  std::size_t length_mapped = 0;
  void* const grown = map_large_block(length, length_mapped);
  if (grown == nullptr) return nullptr;
  // The old pages move over the start of the new block, which takes their
  // place: nothing is copied, and huge pages stay whole, both blocks being
  // aligned for them.
  if (length_mapped < mapped || ::mremap(block, mapped, mapped, MREMAP_MAYMOVE | MREMAP_FIXED, grown) == MAP_FAILED) {
    unmap_large_block(grown, length_mapped);
    return nullptr;
  }
  bytes = length;
  grown_mapped = length_mapped;
  return grown;
}

void trim_large_block(void* block, std::size_t& mapped, std::size_t keep) {
  std::size_t kept = large_block_length(keep);
  if (kept == 0) kept = round_up(keep == 0 ? 1 : keep, kPage);
  if (kept >= mapped) return;
  if (::munmap(static_cast<std::byte*>(block) + kept, mapped - kept) == 0) mapped = kept;
}

void unmap_large_block(void* block, std::size_t mapped) {
  if (block != nullptr) ::munmap(block, mapped);
}

}  // namespace vennick::dat::detail
