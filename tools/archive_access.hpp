#pragma once
/// Opening the archive named on the command line and listing its ids.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "id_syntax.hpp"
#include "vennick/dat/database.hpp"

namespace vdat {

/// Opens the archive; on failure reports why (as `command`) and returns nothing.
std::optional<vennick::dat::DatDatabase> open_archive(std::string_view command, const std::filesystem::path& path);

/// Why get_file(id) failed, for people: "file 0x0E00001E not found in
/// archive", or "cannot read file 0x0E00001E: <reason>".
std::string fetch_failure(std::uint32_t id, const vennick::dat::DatError& error);

/// The archive's ids in ascending order, only those under `prefix` when given.
std::vector<std::uint32_t> sorted_ids(const vennick::dat::DatDatabase& db,
                                      const std::optional<IdPrefix>& prefix = std::nullopt);

}  // namespace vdat
