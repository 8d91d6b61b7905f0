// vdat cat: the selected files' bytes (cli/selection.hpp), each expanded
// when compressed, one after the other in ascending id order, to standard
// output. Each file is read whole before any of it is written (a stream
// that stops short of its declared size is an error); the first that
// cannot be read stops the run, after the files before it.
// Binary data would garble a terminal, so a terminal is refused.

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "archive/archive_access.hpp"
#include "cli/command.hpp"
#include "cli/console.hpp"
#include "vennick/dat/file_reader.hpp"

namespace vdat {

struct CatOptions {
  std::filesystem::path archive;
  SelectionArgs selection;
};

namespace {
constexpr std::string_view kCatCommand = "cat";
}  // namespace

int run_cat(const CatOptions& options) {
  const Selection selection(options.selection);
  if (selection.everything()) {
    return usage_error(kCatCommand,
                       "ID is required: give ids, ranges, --prefix, --type, or - to read ids from "
                       "standard input");
  }
  const auto db = open_archive(kCatCommand, options.archive);
  if (!db) return kExitFailure;
  const auto picked = pick_files(selection, sorted_ids(*db), kCatCommand, kExitFailure);
  if (!picked) return picked.error();
  if (::isatty(STDOUT_FILENO) == 1) {
    report(kCatCommand, "refusing to write binary data to a terminal; redirect standard output to a file or a pipe");
    return kExitUsage;
  }
  vennick::dat::FileReader reader(*db);  // reads ahead where ascending ids lie in storage order
  vennick::dat::Bytes bytes;             // one buffer for every file
  for (const PickedFile& file : *picked) {
    if (auto read = read_whole_file(reader, file.id, bytes); !read) {
      report(kCatCommand, "{}", read.error());
      return kExitFailure;
    }
    if (const int error = write_stdout(bytes); error != 0) {
      report(kCatCommand, "cannot write to standard output: {}", std::strerror(error));
      return kExitFailure;
    }
  }
  return kExitOk;
}

namespace {
const bool cat_registered = register_command(
    {"cat", "Write the files' bytes (expanded when compressed) to standard output, by id; never to a terminal", 30,
     [](CLI::App& cmd) -> CommandRun {
       auto options = std::make_shared<CatOptions>();
       auto archive = std::make_shared<std::string>();
       add_archive(cmd, *archive);
       add_selection(cmd, options->selection);
       cmd.footer(
           "Exit status: 0 every file was written whole; 1 the archive cannot be opened, it holds no file of an id "
           "named, a file cannot be read whole (it and the files after it are not written), or standard output "
           "fails; 2 a usage error, or standard output is a terminal.");
       return [options, archive] {
         options->archive = *archive;
         return run_cat(*options);
       };
     }});
}  // namespace

}  // namespace vdat
