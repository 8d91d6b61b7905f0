#pragma once
/// A growable array of trivially copyable elements for the directory.
/// Internal to the library; not part of its interface.
///
/// Unlike std::vector it grows by moving a large block's pages to a larger
/// block instead of copying them (realloc does the same for the heap's
/// large blocks), so a large directory never holds two copies of itself
/// while it is being gathered.
///
/// A large array lies in pages the kernel may back with huge pages: a fresh
/// process then takes a few page faults for the directory instead of one
/// per 4 KiB, which is most of what opening a large archive costs in a new
/// process. Room asked for and never written costs address space only. An
/// array may carry spare bytes after its elements for the caller's own use
/// (with_room(), fit()).

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace vennick::dat::detail {

/// Pages for a block of `bytes`; a large block is aligned for huge pages and
/// asks for them. Rounds `bytes` up to whole huge pages when that wastes
/// little, so that the last part of the block gets one too. Returns the
/// block and sets `mapped` to its length, or nullptr when memory runs out.
void* map_large_block(std::size_t& bytes, std::size_t& mapped);
/// Moves the pages of `block` (`mapped` bytes long, from map_large_block())
/// to the start of a new block of at least `bytes`, as map_large_block()
/// maps one, without copying them. Returns the new block and sets `bytes`
/// and `grown_mapped` as map_large_block() does; nullptr, with `block`
/// unchanged, when that cannot be done.
void* grow_large_block(void* block, std::size_t mapped, std::size_t& bytes, std::size_t& grown_mapped);
/// Gives back the pages of `block` past its first `keep` bytes (rounded up
/// as map_large_block() rounds), updating `mapped`.
void trim_large_block(void* block, std::size_t& mapped, std::size_t keep);
/// Releases a block from map_large_block().
void unmap_large_block(void* block, std::size_t mapped);

/// Elements of type T in one heap block; only appends, and only while built.
template <typename T>
class EntryArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  /// An empty array; allocates nothing.
  EntryArray() = default;
  /// An empty array with room for `capacity` elements followed by at least
  /// `tail_bytes` spare bytes (see tail()), in one block. Throws
  /// std::bad_alloc when memory runs out.
  static EntryArray with_room(std::size_t capacity, std::size_t tail_bytes) {
    EntryArray array;
    if (capacity > (static_cast<std::size_t>(-1) - tail_bytes) / sizeof(T) / 2) throw std::bad_alloc();
    std::size_t bytes = capacity * sizeof(T) + tail_bytes;
    if (bytes == 0) return array;
    array.data_ = static_cast<T*>(map_large_block(bytes, array.mapped_));
    if (array.data_ == nullptr) {
      array.data_ = static_cast<T*>(std::malloc(bytes));
      if (array.data_ == nullptr) throw std::bad_alloc();
    }
    array.capacity_ = capacity;
    array.tail_bytes_ = bytes - capacity * sizeof(T);
    return array;
  }
  /// Takes `other`'s elements, leaving it empty.
  EntryArray(EntryArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        tail_bytes_(std::exchange(other.tail_bytes_, 0)),
        mapped_(std::exchange(other.mapped_, 0)) {}
  /// Frees this array's elements and takes `other`'s, leaving it empty.
  EntryArray& operator=(EntryArray&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      tail_bytes_ = std::exchange(other.tail_bytes_, 0);
      mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
  }
  EntryArray(const EntryArray&) = delete;             ///< never copied
  EntryArray& operator=(const EntryArray&) = delete;  ///< never copied
  /// Frees the elements.
  ~EntryArray() { release(); }

  /// Appends `value`, doubling the capacity when full. Throws std::bad_alloc
  /// when memory runs out, as a standard container would.
  void push_back(const T& value) {
    if (size_ == capacity_) reserve(capacity_ == 0 ? 64 : capacity_ * 2);
    data_[size_++] = value;
  }
  /// Makes room for `capacity` elements; pages not yet written are not
  /// resident, so spare capacity costs address space only. Spare bytes after
  /// the elements do not survive growth.
  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    if (capacity > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = regrow(capacity * sizeof(T));
    capacity_ = capacity;
    tail_bytes_ = bytes - capacity * sizeof(T);
  }
  /// Makes the block hold the elements followed by at least `tail_bytes`
  /// spare bytes (see tail()), giving back room that neither needs. Throws
  /// std::bad_alloc when memory runs out.
  void fit(std::size_t tail_bytes) {
    if (size_ > (static_cast<std::size_t>(-1) - tail_bytes) / sizeof(T) / 2) throw std::bad_alloc();
    const std::size_t needed = size_ * sizeof(T) + tail_bytes;
    std::size_t held = capacity_ * sizeof(T) + tail_bytes_;
    if (needed > held) {
      held = regrow(needed);
    } else if (mapped_ != 0) {
      trim_large_block(data_, mapped_, needed);
      held = mapped_;
    } else if (needed > 0 && needed < held) {
      if (void* shrunk = std::realloc(data_, needed)) {
        data_ = static_cast<T*>(shrunk);
        held = needed;
      }
    }
    capacity_ = size_;
    tail_bytes_ = held - size_ * sizeof(T);
  }
  /// Drops the elements from `size` on (no effect when `size` >= size()).
  void truncate(std::size_t size) {
    if (size < size_) size_ = size;
  }

  T* data() { return data_; }                                    ///< first element
  const T* data() const { return data_; }                        ///< first element
  std::size_t size() const { return size_; }                     ///< number of elements
  T& operator[](std::size_t i) { return data_[i]; }              ///< element `i` (< size())
  const T& operator[](std::size_t i) const { return data_[i]; }  ///< element `i` (< size())

  /// The spare bytes after room for capacity() elements: at least what
  /// with_room() or fit() asked for, none to count on once the array has
  /// grown. They move with the array and are never touched by it.
  std::byte* tail() { return reinterpret_cast<std::byte*>(data_ + capacity_); }
  /// Number of spare bytes at tail().
  std::size_t tail_size() const { return tail_bytes_; }
  /// Elements the array holds before it grows.
  std::size_t capacity() const { return capacity_; }

 private:
  /// Makes the block at least `bytes` long, keeping the elements; returns
  /// its length. A large block's pages move to the larger one; should that
  /// fail, the elements move to the heap.
  std::size_t regrow(std::size_t bytes) {
    if (mapped_ != 0) {
      std::size_t grown_mapped = 0;
      if (void* grown = grow_large_block(data_, mapped_, bytes, grown_mapped)) {
        data_ = static_cast<T*>(grown);
        mapped_ = grown_mapped;
        return bytes;
      }
      void* moved = std::malloc(bytes);
      if (moved == nullptr) throw std::bad_alloc();
      if (size_ > 0) std::memcpy(moved, data_, size_ * sizeof(T));
      release();
      data_ = static_cast<T*>(moved);
      return bytes;
    }
    void* grown = std::realloc(data_, bytes);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    return bytes;
  }

  void release() {
    if (mapped_ != 0) {
      unmap_large_block(data_, mapped_);
    } else {
      std::free(data_);
    }
    data_ = nullptr;
    mapped_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t tail_bytes_ = 0;
  std::size_t mapped_ = 0;  ///< length of a block from map_large_block(), else 0 (malloc)
};

}  // namespace vennick::dat::detail
