#pragma once
/// @file
/// Where the portal archive is found when the caller names none.

#include <filesystem>
#include <optional>

namespace vennick::dat {

/// Locates a portal archive: the environment variable VENNICK_PORTAL_DAT when
/// it names an existing entry, otherwise `dats/portal.dat` two levels above
/// the library's package directory (fixed at build time) when it exists.
std::optional<std::filesystem::path> get_portal_dat_path();

/// The package directory fixed at build time.
std::filesystem::path package_directory();

}  // namespace vennick::dat
