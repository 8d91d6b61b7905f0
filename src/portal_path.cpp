#include <cstdlib>
#include <system_error>

#include "vennick/dat/utils.hpp"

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
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 2) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::filesystem::path package_directory() { return VENNICK_DAT_PACKAGE_DIR; }

std::optional<std::filesystem::path> get_portal_dat_path() {
  if (const char* value = std::getenv("VENNICK_PORTAL_DAT"); value != nullptr && is_valid_utf8(value)) {
    std::filesystem::path from_env(value);
    if (!from_env.empty() && entry_exists(from_env)) return from_env;
  }
  std::filesystem::path fallback = package_directory() / "../../" / "dats/portal.dat";
  if (entry_exists(fallback)) return fallback;
  return std::nullopt;
}

}  // namespace vennick::dat
