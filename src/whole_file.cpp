// DatDatabase::get_whole_file: get_file, refusing a compressed file that
// expands to another size than its prefix declares. FileReader's form calls
// the same code with its window.

#include "vennick/dat/database.hpp"
#include "vennick/dat/reader.hpp"

namespace vennick::dat {

std::expected<Bytes, DatError> DatDatabase::get_whole_file(std::uint32_t id) const {
  Bytes out;
  if (auto read = get_whole_file_into(id, out); !read) return std::unexpected(std::move(read.error()));
  return out;
}

std::expected<void, DatError> DatDatabase::get_whole_file_into(std::uint32_t id, Bytes& out) const {
  Bytes stored;
  return get_whole_file_into(id, out, nullptr, stored);
}

std::expected<void, DatError> DatDatabase::get_whole_file_into(std::uint32_t id, Bytes& out,
                                                               detail::BlockWindow* window, Bytes& stored) const {
  if (auto read = get_file_into(id, out, window, stored); !read) return read;
  // get_file_into found it; an uncompressed file is whole once read, and so
  // is a compressed one too short for a prefix (declared_size()).
  const DatFileEntry& entry = files_.find(id)->second;
  constexpr std::uint32_t kPrefixSize = 4;
  if (!entry.is_compressed() || entry.size < kPrefixSize) return {};
  // `stored` holds the entry's stored bytes just read: their first four are
  // the prefix declared_size() would read again.
  if (le::u32(stored.data()) != out.size()) return std::unexpected(DatError::decompression_failed(id));
  return {};
}

}  // namespace vennick::dat
