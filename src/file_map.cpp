#include "vennick/dat/file_map.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace vennick::dat {

// The ids are searched in the sorted array itself: no index to build at open
// and no memory beside the entries, and no set of ids makes a lookup slower
// than log2(n) steps (a hashed index with linear probing made open quadratic
// for ids chosen to collide). Measured against the hashed index it replaced
// (bench/run, A/B interleaved): open_bytes_per_entry 29.5 without it, 46
// with it; random_access_vs_one_read_per_file 0.67 without, 0.67-0.84 with
// (three runs: 0.70/0.67, 0.59/0.74, 0.67/0.84): a bounded-probe index beside
// the entries may be worth measuring again, at about 5 bytes per entry.
FileMap::FileMap(std::vector<FileMapElement> entries) : entries_(std::move(entries)) {
  const auto by_id = [](const FileMapElement& a, const FileMapElement& b) { return a.second.id < b.second.id; };
  // A well-formed directory arrives with its ids strictly ascending; others
  // are sorted by id and, within an id, by the order the walk met them, and
  // the last of each id is kept.
  if (std::adjacent_find(entries_.begin(), entries_.end(), [&](const auto& a, const auto& b) { return !by_id(a, b); }) !=
      entries_.end()) {
    std::sort(entries_.begin(), entries_.end(), [](const FileMapElement& a, const FileMapElement& b) {
      return a.second.id != b.second.id ? a.second.id < b.second.id : a.first < b.first;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (i + 1 < entries_.size() && entries_[i + 1].second.id == entries_[i].second.id) continue;
      entries_[kept++] = entries_[i];
    }
    entries_.resize(kept);
  }
  for (FileMapElement& element : entries_) element.first = element.second.id;
}

FileMap::const_iterator FileMap::find(std::uint32_t id) const {
  const auto it = std::lower_bound(begin(), end(), id, [](const FileMapElement& e, std::uint32_t key) { return e.first < key; });
  return it != end() && it->first == id ? it : end();
}

const DatFileEntry& FileMap::at(std::uint32_t id) const {
  const auto it = find(id);
  if (it == end()) throw std::out_of_range(fmt::format("FileMap::at: no file 0x{:08X}", id));
  return it->second;
}

bool operator==(const FileMap& a, const FileMap& b) { return std::ranges::equal(a, b); }

}  // namespace vennick::dat
