#pragma once
/// A flat hash index of directory entries by id, beside the archive's
/// FileMap: a lookup touches one or two adjacent slots instead of following
/// the map's bucket and node pointers, which matters when a caller fetches
/// thousands of files from a directory that does not fit in cache.
/// Internal to DatDatabase; not part of the library's interface.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vennick::dat::detail {

template <typename Entry>
class EntryIndex {
 public:
  EntryIndex() = default;

  /// Indexes `entries` by their `id`; of entries with the same id, the
  /// last one counts.
  explicit EntryIndex(std::span<const Entry> entries) {
    // At most three quarters full, so that a probe rarely passes one slot.
    std::size_t capacity = 8;
    unsigned bits = 3;
    while (capacity * 3 < entries.size() * 4) {
      capacity *= 2;
      ++bits;
    }
    slots_.resize(capacity);
    mask_ = capacity - 1;
    shift_ = 64 - bits;
    for (const Entry& entry : entries) {
      std::size_t at = home(entry.id);
      while (slots_[at].used && slots_[at].entry.id != entry.id) at = (at + 1) & mask_;
      slots_[at] = Slot{entry, true};
    }
  }

  /// The entry with `id`, or null.
  const Entry* find(std::uint32_t id) const {
    if (slots_.empty()) return nullptr;
    // The table is never full, so the probe ends at an empty slot.
    for (std::size_t at = home(id);; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (!slot.used) return nullptr;
      if (slot.entry.id == id) return &slot.entry;
    }
  }

 private:
  // 32 bytes for a 24-byte entry: a slot never straddles two cache lines.
  struct alignas(32) Slot {
    Entry entry{};
    bool used = false;
  };

  // Fibonacci hashing: the top bits of the product mix every bit of the id
  // (ids of one archive share their high bytes, so the low bits alone would
  // cluster).
  std::size_t home(std::uint32_t id) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
};

}  // namespace vennick::dat::detail
