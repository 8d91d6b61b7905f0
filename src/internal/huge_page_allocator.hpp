#pragma once
/// The allocator of large arrays filled once: the directory's entries, and
/// (vdat builds in this tree) vdat diff's lists and read buffers.

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vennick::dat::detail {

/// Bytes of a huge page: from this size on, an array gets pages of its own.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

/// A block of at least `bytes` (>= kHugePageBytes) of pages of its own,
/// aligned for huge pages and hinted to be backed by them. Throws
/// std::bad_alloc when the address space runs out.
void* map_huge_page_block(std::size_t bytes);
/// Releases a block from map_huge_page_block() of the same `bytes`.
void unmap_huge_page_block(void* block, std::size_t bytes) noexcept;
/// Gives back the resident pages of a block of `bytes` past its first
/// `used` bytes; nothing for a block smaller than kHugePageBytes, which the
/// heap served.
void release_pages_past(void* block, std::size_t used, std::size_t bytes) noexcept;
/// Bytes of a block of `bytes` past its first `used` that lie in the huge
/// page where those end, so are resident once the first `used` have been
/// written (where the kernel took the hint); 0 for a block the heap served.
constexpr std::size_t room_in_last_huge_page(std::size_t used, std::size_t bytes) {
  if (bytes < kHugePageBytes || used % kHugePageBytes == 0) return 0;
  const std::size_t page_end = (used / kHugePageBytes + 1) * kHugePageBytes;
  return (page_end < bytes ? page_end : bytes) - used;
}

/// Allocates an array of kHugePageBytes or more in pages of its own, which
/// the kernel may back with huge pages; smaller ones come from the heap.
/// Room never written costs address space only. Elements a vector grows by
/// are default-initialised, so a byte buffer resized before a read lands in
/// it is not filled with zeros first.
template <typename T>
struct HugePageAllocator {
  using value_type = T;  ///< as the standard allocators

  HugePageAllocator() = default;
  /// Allocators of any element type are interchangeable.
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>& /*other*/) noexcept {}  // NOLINT(google-explicit-constructor)

  /// Room for `n` elements. Throws std::bad_alloc when memory runs out.
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    if (n * sizeof(T) < kHugePageBytes) return std::allocator<T>().allocate(n);
    return static_cast<T*>(map_huge_page_block(n * sizeof(T)));
  }
  /// Frees room for `n` elements from allocate(n).
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < kHugePageBytes) return std::allocator<T>().deallocate(p, n);
    unmap_huge_page_block(p, n * sizeof(T));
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

  /// Any two allocate and free alike.
  template <typename U>
  bool operator==(const HugePageAllocator<U>& /*other*/) const noexcept {
    return true;
  }
};

/// A vector whose room of kHugePageBytes or more is in pages of its own.
template <typename T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace vennick::dat::detail
