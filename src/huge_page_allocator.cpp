#include "vennick/dat/detail/huge_page_allocator.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace vennick::dat::detail {
namespace {

constexpr std::size_t kPageBytes = 4096;

std::uintptr_t round_up(std::uintptr_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

void* map_huge_page_block(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
  const std::size_t length = round_up(bytes, kPageBytes);
  // Mapped with a huge page to spare, then trimmed to a block that starts on
  // a huge page: only whole aligned huge pages can be backed by one.
  void* const area = ::mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(area);
  const std::uintptr_t aligned = round_up(start, kHugePageBytes);
  if (aligned > start) ::munmap(area, aligned - start);
  const std::uintptr_t end = start + length + kHugePageBytes;
  if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  // A hint: where it is refused the block works the same. A new process then
  // takes a fault or two for a large directory instead of one per 4 KiB,
  // which is most of what opening costs there. Measured (the check on the
  // many-file archive, A/B interleaved, 60 runs a side, two runs):
  // cold_check_vs_no_case 1.73/1.84 with the hint, 2.77/3.07 without; the
  // check's page faults 226 against 1039.
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void unmap_huge_page_block(void* block, std::size_t bytes) noexcept {
  if (block != nullptr) ::munmap(block, round_up(bytes, kPageBytes));
}

void release_pages_past(void* block, std::size_t used, std::size_t bytes) noexcept {
  if (block == nullptr || bytes < kHugePageBytes) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t from = round_up(start + used, kPageBytes);
  const std::uintptr_t to = start + round_up(bytes, kPageBytes);
  // The huge page the used bytes end in is resident whole: its rest is given
  // back (which splits it into small pages). Past it nothing was written.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace vennick::dat::detail
