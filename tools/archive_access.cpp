/*
 * Gives the subcommands their shared archive steps: open_archive prints its own failure message,
 * while fetch_failure only builds the text and leaves printing to the caller.
 */
#include "archive_access.hpp"

#include <algorithm>

#include "console.hpp"

namespace vdat {

using vennick::dat::DatDatabase;
using vennick::dat::DatError;

std::optional<DatDatabase> open_archive(std::string_view command, const std::filesystem::path& path) {
  auto db = DatDatabase::open(path);
  if (db) return std::move(*db);
  // The path error already names the path; the others describe the content.
  if (db.error().kind() == DatError::Kind::PathError) {
    report(command, "{}", db.error().message());
  } else {
    report(command, "{} is not a readable archive: {}", path.string(), db.error().message());
  }
  return std::nullopt;
}

std::string fetch_failure(std::uint32_t id, const DatError& error) {
  // This message already names the id, so the prefix below would state it twice.
  if (error.kind() == DatError::Kind::NotFound) return error.message();
  return fmt::format("cannot read file 0x{:08X}: {}", id, error.message());
}

std::vector<std::uint32_t> sorted_ids(const DatDatabase& db, const std::optional<IdPrefix>& prefix) {
  std::vector<std::uint32_t> ids;
  // Room for every file, so push_back never reallocates; a narrow prefix leaves some unused.
  ids.reserve(db.files().size());
  for (const auto& [id, entry] : db.files()) {  // in ascending id order
    if (!prefix || prefix->matches(id)) ids.push_back(id);
  }
  return ids;
}

}  // namespace vdat
