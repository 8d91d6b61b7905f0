#pragma once
/// An allocator that asks the kernel to back large blocks with huge pages.
///
/// A fresh block of memory costs a page fault for every 4 KiB page the
/// program first touches, and on a virtual machine each fault is dear: a
/// list or buffer of a few MiB, filled once per run, can cost more to fault
/// in than to fill. A block of 2 MiB or more is therefore aligned to 2 MiB,
/// rounded up to whole 2 MiB pages and marked MADV_HUGEPAGE, so that the
/// kernel (where transparent huge pages are allowed on request) maps it in
/// a few faults. Smaller blocks come from the ordinary allocator.
///
/// Elements a vector grows by are default-initialised, so a byte buffer
/// that is resized before it is read into is not filled with zeros first.
///
/// The hint is best effort: where the kernel declines it, the memory works
/// as any other, at the usual cost.

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace vdat {

template <typename T>
class HugePageAllocator {
 public:
  using value_type = T;

  /// Bytes of one huge page, and the least block that is given them.
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  HugePageAllocator() = default;
  template <typename U>
  explicit HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T) - kHugePage) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) return std::allocator<T>().allocate(n);
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (block == nullptr) throw std::bad_alloc();
    ::madvise(block, rounded, MADV_HUGEPAGE);  // a hint: refused, the block still works
    return static_cast<T*>(block);
  }

  void deallocate(T* block, std::size_t n) noexcept {
    if (n * sizeof(T) < kHugePage) {
      std::allocator<T>().deallocate(block, n);
    } else {
      std::free(block);
    }
  }

  /// Default-initialises: bytes are left as they are.
  template <typename U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace vdat
