// DatDatabase::declared_size: a file's expanded size from its size prefix.

#include <array>

#include "vennick/dat/database.hpp"
#include "vennick/dat/reader.hpp"

namespace vennick::dat {

std::expected<std::uint32_t, DatError> DatDatabase::declared_size(const DatFileEntry& entry) const {
  std::array<std::uint8_t, 4> prefix{};
  // Shorter than its prefix, a compressed file expands to itself.
  if (!entry.is_compressed() || entry.size < prefix.size()) return entry.size;
  if (auto read = read_file_data_into(entry.offset, prefix); !read) return std::unexpected(std::move(read.error()));
  return le::u32(prefix.data());
}

}  // namespace vennick::dat
