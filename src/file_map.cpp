#include "vennick/dat/file_map.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

namespace vennick::dat {
namespace {

// Fibonacci hashing: the top bits of the product mix every bit of the id
// (ids of one archive share their high bytes, so the low bits alone would
// cluster).
std::size_t home_of(std::uint32_t id, unsigned shift) {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> shift);
}

}  // namespace

FileMap::FileMap(detail::EntryArray<FileMapElement> entries) : entries_(std::move(entries)) {
  FileMapElement* first = entries_.data();
  const std::size_t n = entries_.size();
  const auto by_id = [](const FileMapElement& a, const FileMapElement& b) { return a.second.id < b.second.id; };
  // A well-formed directory arrives with its ids strictly ascending; others
  // are sorted by id and, within an id, by the order the walk met them, and
  // the last of each id is kept.
  std::size_t kept = n;
  if (std::adjacent_find(first, first + n, [&](const auto& a, const auto& b) { return !by_id(a, b); }) !=
      first + n) {
    std::sort(first, first + n, [](const FileMapElement& a, const FileMapElement& b) {
      return a.second.id != b.second.id ? a.second.id < b.second.id : a.first < b.first;
    });
    kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 1 < n && first[i + 1].second.id == first[i].second.id) continue;
      first[kept++] = first[i];
    }
    entries_.truncate(kept);
  }

  // The index lies after the entries, in the same block; room the walk
  // asked for and did not fill is given back.
  slot_count_ = slot_count_for(kept);
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(slot_count_));
  entries_.fit(slot_count_ * sizeof(Slot));
  first = entries_.data();
  slots_ = std::launder(reinterpret_cast<Slot*>(entries_.tail()));
  std::uninitialized_fill_n(slots_, slot_count_, Slot{});
  const std::size_t mask = slot_count_ - 1;
  // Each insert lands somewhere random in the index: asking for the home
  // slot a few inserts ahead lets those misses overlap. The same pass gives
  // each element its key, in place of the walk order it carried.
  constexpr std::size_t kPrefetchAhead = 8;
  for (std::size_t position = 0; position < kept; ++position) {
    if (position + kPrefetchAhead < kept) {
      __builtin_prefetch(slots_ + home_of(first[position + kPrefetchAhead].second.id, shift_), 1);
    }
    const std::uint32_t id = first[position].second.id;
    first[position].first = id;
    std::size_t at = home_of(id, shift_);
    while (slots_[at].position != kNoSlot) at = (at + 1) & mask;
    slots_[at] = Slot{id, static_cast<std::uint32_t>(position)};
  }
}

std::size_t FileMap::slot_count_for(std::size_t entry_count) {
  // At most four fifths full, so that a probe rarely passes two slots.
  std::size_t count = 8;
  while (count * 4 < entry_count * 5) count *= 2;
  return count;
}

// The index's slots lie in a block that moves with its owner, so the
// pointer to them stays valid.
FileMap::FileMap(FileMap&& other) noexcept
    : entries_(std::move(other.entries_)),
      slots_(std::exchange(other.slots_, nullptr)),
      slot_count_(std::exchange(other.slot_count_, 0)),
      shift_(std::exchange(other.shift_, 64)) {}

FileMap& FileMap::operator=(FileMap&& other) noexcept {
  if (this != &other) {
    entries_ = std::move(other.entries_);
    slots_ = std::exchange(other.slots_, nullptr);
    slot_count_ = std::exchange(other.slot_count_, 0);
    shift_ = std::exchange(other.shift_, 64);
  }
  return *this;
}

FileMap::~FileMap() = default;

std::uint32_t FileMap::position_of(std::uint32_t id) const {
  if (slot_count_ == 0) return kNoSlot;
  const std::size_t mask = slot_count_ - 1;
  // The table is never full, so the probe ends at a free slot.
  for (std::size_t at = home_of(id, shift_);; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.position == kNoSlot || slot.id == id) return slot.position;
  }
}

FileMap::const_iterator FileMap::find(std::uint32_t id) const {
  const std::uint32_t position = position_of(id);
  return position == kNoSlot ? end() : begin() + position;
}

const DatFileEntry& FileMap::at(std::uint32_t id) const {
  const std::uint32_t position = position_of(id);
  if (position == kNoSlot) throw std::out_of_range(fmt::format("FileMap::at: no file 0x{:08X}", id));
  return entries_[position].second;
}

bool operator==(const FileMap& a, const FileMap& b) { return std::ranges::equal(a, b); }

}  // namespace vennick::dat
