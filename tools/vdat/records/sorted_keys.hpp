#pragma once
/// The keys of a record's map in ascending order: the maps are hash maps,
/// and everything the tool prints must come out the same on every run.

#include <algorithm>
#include <vector>

namespace vdat {

template <typename Map>
std::vector<typename Map::key_type> sorted_keys(const Map& map) {
  std::vector<typename Map::key_type> keys;
  keys.reserve(map.size());
  for (const auto& element : map) keys.push_back(element.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace vdat
