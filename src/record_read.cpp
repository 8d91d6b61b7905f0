// DatDatabase::get_record: a file's bytes through the parser its id names.

#include <fmt/format.h>

#include <utility>

#include "vennick/dat/database.hpp"
#include "vennick/dat/record.hpp"

namespace vennick::dat {

std::expected<Record, DatError> DatDatabase::get_record(std::uint32_t id) const {
  // Decided from the id alone, before any read: no parser applies to it.
  const auto type = record_type_of(id);
  if (!type) return std::unexpected(DatError::other(fmt::format("file 0x{:08X} is of no record type", id)));
  auto bytes = get_file(id);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto record = parse_record(*type, *bytes);
  if (!record) return std::unexpected(DatError::bin_read(std::move(record.error())));
  return std::move(*record);
}

}  // namespace vennick::dat
