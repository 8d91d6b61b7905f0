#include "huge_page_allocator.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vennick::dat::detail {
namespace {

constexpr std::size_t kPageBytes = 4096;

std::uintptr_t round_up(std::uintptr_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

// The block comes from the heap, as any vector's room: a process that opens
// archive after archive gets back memory the heap kept, which is resident
// already. It is a huge page more than asked for, so that it can start on a
// huge page and run to a whole number of them (only those can be backed by
// one, and the block then shares no page with the heap's own records). The
// heap's pointer is kept just before the block.
void* map_huge_page_block(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
  const std::size_t length = round_up(bytes, kHugePageBytes);
  void* const heap = std::malloc(length + kHugePageBytes);
  if (heap == nullptr) throw std::bad_alloc();
  // malloc aligns to 16, so the block ends within what was asked for.
  const std::uintptr_t block = round_up(reinterpret_cast<std::uintptr_t>(heap) + sizeof(void*), kHugePageBytes);
  std::memcpy(reinterpret_cast<void*>(block - sizeof(void*)), &heap, sizeof(void*));
  // A hint: where it is refused the block works the same. A new process then
  // takes a fault or two for a large directory instead of one per 4 KiB,
  // which is most of what opening costs there. Measured (the check on the
  // many-file archive, A/B interleaved, 60 runs a side, two runs):
  // cold_check_vs_no_case 1.73/1.84 with the hint, 2.77/3.07 without; the
  // check's page faults 226 against 1039.
  ::madvise(reinterpret_cast<void*>(block), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(block);
}

void unmap_huge_page_block(void* block, std::size_t /*bytes*/) noexcept {
  if (block == nullptr) return;
  void* heap = nullptr;
  std::memcpy(&heap, static_cast<std::byte*>(block) - sizeof(void*), sizeof(void*));
  std::free(heap);
}

void release_pages_past(void* block, std::size_t used, std::size_t bytes) noexcept {
  if (block == nullptr || bytes < kHugePageBytes) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t from = round_up(start + used, kPageBytes);
  const std::uintptr_t to = start + round_up(bytes, kHugePageBytes);
  // The huge page the used bytes end in is resident whole: its rest is given
  // back (which splits it into small pages). Past it nothing was written.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace vennick::dat::detail
