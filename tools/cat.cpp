// vdat cat: one file's bytes, expanded when compressed, to standard output.
// Binary data would garble a terminal, so a terminal is refused.

#include <unistd.h>

#include <cstring>
#include <string_view>

#include "archive_access.hpp"
#include "commands.hpp"
#include "console.hpp"

namespace vdat {

namespace {
constexpr std::string_view kCatCommand = "cat";
}  // namespace

int run_cat(const CatOptions& options) {
  const auto db = open_archive(kCatCommand, options.archive);
  if (!db) return kExitFailure;
  auto bytes = db->get_file(options.id);
  if (!bytes) {
    report(kCatCommand, "{}", fetch_failure(options.id, bytes.error()));
    return kExitFailure;
  }
  if (::isatty(STDOUT_FILENO) == 1) {
    report(kCatCommand, "refusing to write binary data to a terminal; redirect standard output to a file or a pipe");
    return kExitUsage;
  }
  if (const int error = write_all(STDOUT_FILENO, *bytes); error != 0) {
    report(kCatCommand, "cannot write to standard output: {}", std::strerror(error));
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace vdat
