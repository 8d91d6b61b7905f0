/*
 * Locates the portal archive, taking VENNICK_PORTAL_DAT when it names an existing path and
 * otherwise a path relative to the build-time package directory, with nullopt when neither exists.
 */
#include "vennick/dat/portal_path.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "utf8.hpp"

#ifndef VENNICK_DAT_PACKAGE_DIR
#error "the build defines VENNICK_DAT_PACKAGE_DIR"
#endif

namespace vennick::dat {
namespace {

bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;  // an error while testing counts as absent
}

// Environment values are taken only when they are valid UTF-8 text.
bool is_valid_utf8(std::string_view s) {
  return utf8::is_well_formed({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

}  // namespace

std::filesystem::path package_directory() { return VENNICK_DAT_PACKAGE_DIR; }

std::optional<std::filesystem::path> get_portal_dat_path() {
  // getenv returns null for an unset variable, so the null test must come before the text check.
  if (const char* value = std::getenv("VENNICK_PORTAL_DAT"); value != nullptr && is_valid_utf8(value)) {
    std::filesystem::path from_env(value);
    // A set variable that names nothing falls through to the fallback rather than ending the
    // search.
    if (!from_env.empty() && entry_exists(from_env)) return from_env;
  }
  std::filesystem::path fallback = package_directory() / "../../" / "dats/portal.dat";
  if (entry_exists(fallback)) return fallback;
  return std::nullopt;
}

}  // namespace vennick::dat
