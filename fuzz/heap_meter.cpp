/*
 * Routes the global operator new and delete forms through one pair of functions, which keep a
 * running total of held heap bytes and its highest value. A reset copies the total into a
 * baseline, and the later query subtracts that baseline from the peak. The three counters are
 * atomics shared by all threads.
 */
#include "heap_meter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace vennick::dat::fuzz {
namespace {

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> baseline{0};

void* counted(std::size_t size, std::align_val_t alignment = std::align_val_t{alignof(std::max_align_t)}) {
  const auto align = static_cast<std::size_t>(alignment);
  // malloc(0) may return null, which the check below would take for exhaustion, so one byte is
  // requested. aligned_alloc gets a multiple of the alignment: 100 bytes at 64 become 163 / 64 *
  // 64 = 128.
  void* p = align <= alignof(std::max_align_t) ? std::malloc(size == 0 ? 1 : size)
                                               : std::aligned_alloc(align, (size + align - 1) / align * align);
  if (p == nullptr) throw std::bad_alloc();
  // Counts the block's usable size, which can exceed the request, because released() can ask for
  // the same figure from the pointer alone.
  const std::size_t now = held.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t seen = peak.load();
  // A failed exchange reloads `seen`, so the loop ends once this total is stored or a peak at
  // least as high is found.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return p;
}

void released(void* p) {
  if (p == nullptr) return;
  // The size must be read before free, while the block is still valid.
  held.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void reset_heap_peak() {
  baseline = held.load();
  peak = baseline.load();
}

// Frees lower `held` but not `peak`, so releasing blocks older than the reset cannot take the
// difference below zero.
std::size_t heap_peak_since_reset() { return peak.load() - baseline.load(); }

}  // namespace vennick::dat::fuzz

// Every form is replaced, so that no block is taken by one allocator and
// given back to another.
void* operator new(std::size_t size) { return vennick::dat::fuzz::counted(size); }
void* operator new[](std::size_t size) { return vennick::dat::fuzz::counted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // An exception leaving a noexcept function would terminate the process, so exhaustion becomes
  // null here.
  try {
    return vennick::dat::fuzz::counted(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return vennick::dat::fuzz::counted(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return vennick::dat::fuzz::counted(size, alignment);
}
void operator delete(void* p) noexcept { vennick::dat::fuzz::released(p); }
void operator delete[](void* p) noexcept { vennick::dat::fuzz::released(p); }
void operator delete(void* p, std::size_t) noexcept { vennick::dat::fuzz::released(p); }
void operator delete[](void* p, std::size_t) noexcept { vennick::dat::fuzz::released(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { vennick::dat::fuzz::released(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { vennick::dat::fuzz::released(p); }
// free also accepts aligned_alloc's blocks, so the alignment is not needed.
void operator delete(void* p, std::align_val_t) noexcept { vennick::dat::fuzz::released(p); }
void operator delete[](void* p, std::align_val_t) noexcept { vennick::dat::fuzz::released(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { vennick::dat::fuzz::released(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { vennick::dat::fuzz::released(p); }
