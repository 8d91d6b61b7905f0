// DatDatabase::get_whole_file: get_file, refusing a compressed file that
// expands to another size than its prefix declares. FileReader's form calls
// the same code with its window; check_whole_expansion is the check, for
// callers that expand stored bytes themselves.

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
  // get_file_into found it. An uncompressed file is whole once read, and so
  // is a compressed one too short for a prefix, which leaves `stored` as it
  // was; any other left its stored bytes there, the prefix first.
  const DatFileEntry& entry = files_.find(id)->second;
  constexpr std::uint32_t kPrefixSize = 4;
  if (!entry.is_compressed() || entry.size < kPrefixSize) return {};
  return check_whole_expansion(id, stored, true, out.size());
}

std::expected<void, DatError> check_whole_expansion(std::uint32_t id, ByteSpan stored, bool compressed,
                                                    std::uint64_t expanded) {
  constexpr std::size_t kPrefixSize = 4;
  if (!compressed || stored.size() < kPrefixSize) return {};
  if (const std::uint32_t declared = le::u32(stored.data()); declared != expanded) {
    return std::unexpected(DatError::short_expansion(id, expanded, declared));
  }
  return {};
}

}  // namespace vennick::dat
