#pragma once
/// A growable array of trivially copyable elements for the directory.
/// Internal to the library; not part of its interface.
///
/// Unlike std::vector it grows with realloc, which moves a large block by
/// remapping its pages instead of copying them, so a large directory never
/// holds two copies of itself while it is being gathered.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace vennick::dat::detail {

/// Elements of type T in one heap block; only appends, and only while built.
template <typename T>
class EntryArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  /// An empty array; allocates nothing.
  EntryArray() = default;
  /// An array of `count` copies of `value`.
  EntryArray(std::size_t count, const T& value) {
    reserve(count);
    for (std::size_t i = 0; i < count; ++i) data_[i] = value;
    size_ = count;
  }
  /// Takes `other`'s elements, leaving it empty.
  EntryArray(EntryArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  /// Frees this array's elements and takes `other`'s, leaving it empty.
  EntryArray& operator=(EntryArray&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  EntryArray(const EntryArray&) = delete;             ///< never copied
  EntryArray& operator=(const EntryArray&) = delete;  ///< never copied
  /// Frees the elements.
  ~EntryArray() { std::free(data_); }

  /// Appends `value`, doubling the capacity when full. Throws std::bad_alloc
  /// when memory runs out, as a standard container would.
  void push_back(const T& value) {
    if (size_ == capacity_) reserve(capacity_ == 0 ? 64 : capacity_ * 2);
    data_[size_++] = value;
  }
  /// Makes room for `capacity` elements; pages not yet written are not
  /// resident, so spare capacity costs address space only.
  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    if (capacity > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* grown = std::realloc(data_, capacity * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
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

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace vennick::dat::detail
