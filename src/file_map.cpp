#include "vennick/dat/file_map.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "file_map_storage.hpp"
#include "huge_page_allocator.hpp"

namespace vennick::dat {

namespace {

constexpr std::uint32_t kFreeSlot = 0xFFFFFFFFu;

// Fibonacci hashing: the top bits of the product mix every bit of the id
// (ids of one archive share their high bytes, so the low bits alone would
// cluster).
std::size_t home_of(std::uint32_t id, unsigned shift) {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> shift);
}

// The hash is fixed, so ids can be chosen to collide: the index is given up
// (for binary search over the sorted entries) once its inserts pass more
// slots than this per entry on average, which ordinary ids never come near
// (they average about one). Open then costs at most a few probes per entry
// more, whatever the ids.
constexpr std::uint64_t kProbesPerEntry = 8;

}  // namespace

// The index pays for itself on random access: random_access_vs_one_read_per_file
// 0.75-0.84 with it, 0.66-0.70 with binary search alone (bench/run, A/B
// interleaved). Its slots hold positions only, 4 bytes (at most 5.2 bytes
// an entry, none where the index fits in the entries' last huge page), so a
// probe reads the id from the entry: a lookup of a random id among 100,000
// takes 27 ns, against 15 ns with the id beside the position in 8-byte
// slots, beside microseconds for the read that follows it.
FileMap::FileMap(const std::vector<FileMapElement>& entries)
    : FileMap(Storage{.entries = {entries.begin(), entries.end()}, .own_slots = {}}) {}

void FileMap::StorageDeleter::operator()(Storage* storage) const noexcept { delete storage; }

FileMap::FileMap(Storage&& gathered) : storage_(new Storage(std::move(gathered))) {
  auto& entries = storage_->entries;
  const auto by_id = [](const FileMapElement& a, const FileMapElement& b) { return a.second.id < b.second.id; };
  // A well-formed directory arrives with its ids strictly ascending; others
  // are sorted by id and, within an id, by the order the walk met them, and
  // the last of each id is kept.
  if (std::adjacent_find(entries.begin(), entries.end(), [&](const auto& a, const auto& b) { return !by_id(a, b); }) !=
      entries.end()) {
    std::sort(entries.begin(), entries.end(), [](const FileMapElement& a, const FileMapElement& b) {
      return a.second.id != b.second.id ? a.second.id < b.second.id : a.first < b.first;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i + 1 < entries.size() && entries[i + 1].second.id == entries[i].second.id) continue;
      entries[kept++] = entries[i];
    }
    entries.resize(kept);
  }
  for (FileMapElement& element : entries) element.first = element.second.id;
  data_ = entries.data();
  size_ = entries.size();
  const std::size_t room_written = build_index();
  // Room the walk reserved and did not fill is never written, but for the
  // rest of the huge page the entries end in. What the index wrote there is
  // kept, even for an index given up: opening the archive again in this
  // process then finds those pages resident.
  detail::release_pages_past(entries.data(), entries.size() * sizeof(FileMapElement) + room_written,
                             entries.capacity() * sizeof(FileMapElement));
}

// The storage is moved as a pointer: the entries and the slots stay where
// they are, so data_ and slots_ stay valid.
FileMap::FileMap(FileMap&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      slots_(std::exchange(other.slots_, nullptr)),
      slot_count_(std::exchange(other.slot_count_, 0)),
      shift_(std::exchange(other.shift_, 64)),
      longest_probe_(std::exchange(other.longest_probe_, 0)),
      storage_(std::move(other.storage_)) {}

FileMap& FileMap::operator=(FileMap&& other) noexcept {
  if (this != &other) {
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    slots_ = std::exchange(other.slots_, nullptr);
    slot_count_ = std::exchange(other.slot_count_, 0);
    shift_ = std::exchange(other.shift_, 64);
    longest_probe_ = std::exchange(other.longest_probe_, 0);
    storage_ = std::move(other.storage_);
  }
  return *this;
}

std::size_t FileMap::build_index() {
  auto& entries = storage_->entries;
  auto& own_slots = storage_->own_slots;
  // At most four fifths full, so that a probe rarely passes two slots.
  std::size_t slot_count = 8;
  while (slot_count * 4 < entries.size() * 5) slot_count *= 2;
  const std::size_t slot_bytes = slot_count * sizeof(std::uint32_t);
  // The rest of the huge page the entries end in is resident already: the
  // index there costs no page faults and no memory. Measured (the check on
  // the many-file archive, A/B interleaved, two runs): cold_check_vs_no_case
  // 1.62/1.66 with it there, 2.13/2.14 in a vector of its own (page faults
  // 228 against 355).
  const bool in_room = detail::room_in_last_huge_page(entries.size() * sizeof(FileMapElement),
                                                      entries.capacity() * sizeof(FileMapElement)) >= slot_bytes;
  std::uint32_t* slots = nullptr;
  if (in_room) {
    auto* const room = reinterpret_cast<std::uint32_t*>(entries.data() + entries.size());
    std::uninitialized_fill_n(room, slot_count, kFreeSlot);
    slots = std::launder(room);
  } else {
    own_slots.assign(slot_count, kFreeSlot);
    slots = own_slots.data();
  }
  const unsigned shift = 64 - static_cast<unsigned>(std::countr_zero(slot_count));
  const std::size_t mask = slot_count - 1;
  const std::uint64_t budget = kProbesPerEntry * entries.size() + slot_count;
  std::uint64_t probes = 0;
  std::uint32_t longest_probe = 0;
  for (std::size_t position = 0; position < entries.size(); ++position) {
    std::size_t at = home_of(entries[position].first, shift);
    std::uint32_t passed = 0;
    while (slots[at] != kFreeSlot) {
      at = (at + 1) & mask;
      ++passed;
    }
    probes += passed;
    if (probes > budget) {
      std::vector<std::uint32_t>().swap(own_slots);
      return in_room ? slot_bytes : 0;
    }
    longest_probe = std::max(longest_probe, passed);
    slots[at] = static_cast<std::uint32_t>(position);
  }
  slots_ = slots;
  slot_count_ = slot_count;
  shift_ = shift;
  longest_probe_ = longest_probe;
  return in_room ? slot_bytes : 0;
}

FileMap::const_iterator FileMap::find(std::uint32_t id) const {
  if (slots_ != nullptr) {
    // No id's insert passed more than longest_probe_ slots, so an id further
    // than that from its home is not in the map.
    const std::size_t mask = slot_count_ - 1;
    std::size_t at = home_of(id, shift_);
    for (std::uint32_t passed = 0; passed <= longest_probe_; ++passed, at = (at + 1) & mask) {
      const std::uint32_t position = slots_[at];
      if (position == kFreeSlot) return end();
      if (data_[position].first == id) return begin() + position;
    }
    return end();
  }
  const auto it =
      std::lower_bound(begin(), end(), id, [](const FileMapElement& e, std::uint32_t key) { return e.first < key; });
  return it != end() && it->first == id ? it : end();
}

const DatFileEntry& FileMap::at(std::uint32_t id) const {
  const auto it = find(id);
  if (it == end()) throw std::out_of_range(fmt::format("FileMap::at: no file 0x{:08X}", id));
  return it->second;
}

bool operator==(const FileMap& a, const FileMap& b) { return std::ranges::equal(a, b); }

}  // namespace vennick::dat
