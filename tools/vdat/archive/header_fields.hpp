#pragma once
/// The archive header's numeric fields by name, in the header's order, for
/// every command and page that lists them.

#include <cstdint>
#include <vector>

#include "vennick/dat/database.hpp"

namespace vdat {

struct HeaderNumber {
  const char* name;
  std::uint32_t value;
};

/// Every u32 field from magic to game_version (version_string and
/// version_minor follow them in the header, and are written by the caller).
inline std::vector<HeaderNumber> header_numbers(const vennick::dat::DatHeader& h) {
  return {{"magic", h.magic},
          {"block_size", h.block_size},
          {"file_size", h.file_size},
          {"dataset", h.dataset},
          {"subset", h.subset},
          {"free_head", h.free_head},
          {"free_tail", h.free_tail},
          {"free_count", h.free_count},
          {"root_offset", h.root_offset},
          {"new_lru", h.new_lru},
          {"old_lru", h.old_lru},
          {"use_lru", h.use_lru},
          {"master_map_id", h.master_map_id},
          {"engine_version", h.engine_version},
          {"game_version", h.game_version}};
}

}  // namespace vdat
