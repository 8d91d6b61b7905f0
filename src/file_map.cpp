#include "vennick/dat/file_map.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace vennick::dat {

// The ids are searched in the sorted array itself: no index to build at open
// and no memory beside the entries, and no set of ids makes a lookup slower
// than log2(n) steps (the hashed index with linear probing this replaced made
// open quadratic for ids chosen to collide). Measured against that index
// (bench/run, A/B interleaved): open_bytes_per_entry 29.5 without it, 46
// with it; random_access_vs_one_read_per_file 0.66-0.70 without it, 0.75-0.84
// with it in most runs. A search through every 16th id first measured 6%
// faster than this one, short of paying its way.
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
