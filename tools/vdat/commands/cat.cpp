// vdat cat: one file's bytes, expanded when compressed, to standard output;
// a whole file or nothing (a stream that stops short of its declared size is
// an error, and nothing is written).
// Binary data would garble a terminal, so a terminal is refused.

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "archive/archive_access.hpp"
#include "cli/command.hpp"
#include "cli/console.hpp"

namespace vdat {

struct CatOptions {
  std::filesystem::path archive;
  std::uint32_t id = 0;
};

namespace {
constexpr std::string_view kCatCommand = "cat";
}  // namespace

int run_cat(const CatOptions& options) {
  const auto db = open_archive(kCatCommand, options.archive);
  if (!db) return kExitFailure;
  vennick::dat::Bytes bytes;
  if (auto read = read_whole_file(*db, options.id, bytes); !read) {
    report(kCatCommand, "{}", read.error());
    return kExitFailure;
  }
  if (::isatty(STDOUT_FILENO) == 1) {
    report(kCatCommand, "refusing to write binary data to a terminal; redirect standard output to a file or a pipe");
    return kExitUsage;
  }
  if (const int error = write_all(STDOUT_FILENO, bytes); error != 0) {
    report(kCatCommand, "cannot write to standard output: {}", std::strerror(error));
    return kExitFailure;
  }
  return kExitOk;
}

namespace {
const bool cat_registered = register_command(
    {"cat", "Write a file's bytes (expanded when compressed) to standard output; never to a terminal", 30,
     [](CLI::App& cmd) -> CommandRun {
       auto options = std::make_shared<CatOptions>();
       auto archive = std::make_shared<std::string>();
       auto id = std::make_shared<std::string>();
       add_archive(cmd, *archive);
       add_id(cmd, *id);
       cmd.footer(
           "Exit status: 0 the whole file was written; 1 the archive cannot be opened, it holds no such file, "
           "the file cannot be read whole (nothing is written), or standard output fails; 2 a usage error, or "
           "standard output is a terminal.");
       return [options, archive, id] {
         options->archive = *archive;
         options->id = id_from(*id);
         return run_cat(*options);
       };
     }});
}  // namespace

}  // namespace vdat
