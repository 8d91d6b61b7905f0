// vennick_demo_archive: writes the synthetic demo archive to a file, so that
// the coverage check has something to run on when no real archive is around.
//
//   vennick_demo_archive PATH [--files N] [--mib M] [--seed S]
//
// The defaults give about 12000 files and a little over 24 MiB; the same
// options always write the same bytes. Prints nothing on success.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string_view>

#include "writer/demo_archive.hpp"

namespace {

constexpr std::string_view kUsage = "usage: vennick_demo_archive PATH [--files N] [--mib M] [--seed S]\n";

bool parse_number(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  vennick::dat::testing::DemoOptions options;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--files" || arg == "--mib" || arg == "--seed") {
      std::uint64_t value = 0;
      // Images are limited to 4 GiB, hence the bound on --mib.
      if (i + 1 >= argc || !parse_number(argv[i + 1], value) || (arg == "--mib" && value > 3072)) {
        std::fputs(kUsage.data(), stderr);
        return 2;
      }
      ++i;
      if (arg == "--files") {
        options.file_count = value > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(value);
      } else if (arg == "--mib") {
        options.content_bytes = value << 20;
      } else {
        options.seed = value;
      }
    } else if (path == nullptr && !arg.starts_with("-")) {
      path = argv[i];
    } else {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
  }
  if (path == nullptr) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  try {
    vennick::dat::testing::make_demo_archive(options).write(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vennick_demo_archive: %s\n", e.what());
    return 1;
  }
  return 0;
}
