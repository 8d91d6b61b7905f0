// DatDatabase::get_whole_file: get_file, refusing a compressed file that
// expands to another size than its prefix declares.

#include "vennick/dat/database.hpp"

namespace vennick::dat {

std::expected<Bytes, DatError> DatDatabase::get_whole_file(std::uint32_t id) const {
  Bytes out;
  if (auto read = get_whole_file_into(id, out); !read) return std::unexpected(std::move(read.error()));
  return out;
}

std::expected<void, DatError> DatDatabase::get_whole_file_into(std::uint32_t id, Bytes& out) const {
  if (auto read = get_file_into(id, out); !read) return read;
  const auto found = files().find(id);
  // get_file_into found it; an uncompressed file is whole once read.
  if (found == files().end() || !found->second.is_compressed()) return {};
  // Four more bytes, read again rather than taken from inside get_file_into
  // so that the read path stays one.
  const auto declared = declared_size(found->second);
  if (!declared) return std::unexpected(declared.error());
  if (*declared != out.size()) return std::unexpected(DatError::decompression_failed(id));
  return {};
}

}  // namespace vennick::dat
