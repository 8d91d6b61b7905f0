#pragma once
/// What a FileMap owns, which the directory walk fills.

#include <cstdint>
#include <vector>

#include "huge_page_allocator.hpp"
#include "vennick/dat/file_map.hpp"

namespace vennick::dat {

/// The entries in huge pages, where the walk gathers them and the map sorts
/// them; the index's slots lie in their room past the elements when they fit
/// in the last huge page, else in own_slots.
struct FileMap::Storage {
  detail::HugePageVector<FileMapElement> entries;
  std::vector<std::uint32_t> own_slots;
};

}  // namespace vennick::dat
