// vdat diff: what changed between two versions of an archive. The exit
// status is that of diff and cmp: 0 the same, 1 different, 2 trouble (an
// archive that cannot be opened or a file that cannot be read wins over
// differences).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <memory>

#include "archive/archive_access.hpp"
#include "cli/command.hpp"
#include "cli/console.hpp"
#include "diff/diff_compare.hpp"
#include "diff/diff_html.hpp"
#include "diff/diff_json.hpp"
#include "diff/diff_text.hpp"

namespace vdat {

using vennick::dat::DatDatabase;
using vennick::dat::DatError;

struct DiffOptions {
  std::filesystem::path old_archive;
  std::filesystem::path new_archive;
  std::optional<IdPrefix> prefix;
  bool records = false;  ///< list the fields that differ in changed records
  bool json = false;
  std::filesystem::path html;  ///< write the report as one HTML page here instead
  unsigned jobs = 0;  ///< threads that read and compare; 0 = one per core
};

namespace {

constexpr std::string_view kCommand = "diff";

constexpr int kExitSame = 0;
constexpr int kExitDifferent = 1;
constexpr int kExitTrouble = 2;

/// Writes `text` to a temporary name beside `path`, then renames it into
/// place: a reader never sees half a report. False after a message.
bool write_atomically(const std::filesystem::path& path, std::string_view text) {
  const std::filesystem::path partial =
      path.parent_path() / fmt::format(".{}.vdat-partial-{}", path.filename().string(), ::getpid());
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    report(kCommand, "cannot write {}: {}", shown_path(path), std::strerror(errno));
    return false;
  }
  const int failed = write_all(fd, text);
  const bool closed = ::close(fd) == 0;
  if (failed != 0 || !closed || ::rename(partial.c_str(), path.c_str()) != 0) {
    report(kCommand, "cannot write {}: {}", shown_path(path), std::strerror(failed != 0 ? failed : errno));
    ::unlink(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace

int run_diff(const DiffOptions& options) {
  // Each open walks a whole directory: the new archive is opened on a thread
  // of its own meanwhile. Failures are reported as opening one after the
  // other would: the old archive's first, and the new one's by opening it again.
  std::optional<std::expected<DatDatabase, DatError>> opened_new;
  std::jthread opener;
  try {
    opener = std::jthread([&] { opened_new.emplace(DatDatabase::open(options.new_archive)); });
  } catch (const std::system_error&) {
    // No thread to be had: the new archive is opened after the old one.
  }
  const auto old_db = open_archive(kCommand, options.old_archive);
  if (opener.joinable()) opener.join();
  if (!old_db) return kExitTrouble;
  std::optional<DatDatabase> new_db;
  if (opened_new && *opened_new) {
    new_db = std::move(**opened_new);
  } else {
    new_db = open_archive(kCommand, options.new_archive);
  }
  if (!new_db) return kExitTrouble;

  DiffReport result;
  try {
    result = compare_archives(*old_db, *new_db, {options.prefix, options.records, options.jobs});
  } catch (const std::exception& e) {
    report(kCommand, "cannot compare the archives: {}", e.what());
    return kExitTrouble;
  }
  if (!options.html.empty()) {
    const std::string page = diff_to_html(result, options.old_archive.string(), options.new_archive.string());
    if (!write_atomically(options.html, page)) return kExitTrouble;
  } else {
    const std::string text =
        options.json ? json_text(diff_to_json(result, options.old_archive.string(), options.new_archive.string()))
                     : diff_to_text(result);
    if (!print_out(kCommand, text)) return kExitTrouble;
  }

  if (result.summary.count(DiffClass::Unreadable) != 0) {
    report(kCommand, "{} file(s) could not be read", result.summary.count(DiffClass::Unreadable));
    return kExitTrouble;
  }
  return result.differences.empty() ? kExitSame : kExitDifferent;
}

namespace {
const bool diff_registered = register_command(
    {"diff", "What changed between two versions of an archive: files added, removed, changed, re-stamped", 70,
     [](CLI::App& cmd) -> CommandRun {
       auto options = std::make_shared<DiffOptions>();
       auto archives = std::make_shared<std::pair<std::string, std::string>>();
       auto prefix = std::make_shared<std::string>();
       cmd.add_option("OLD", archives->first, "The older archive")->required();
       cmd.add_option("NEW", archives->second, "The newer archive")->required();
       add_prefix(cmd, *prefix);
       cmd.add_flag("--records", options->records,
                    "Under each changed record of the five types, the fields that differ");
       cmd.add_flag("--json", options->json, "Write every difference and the counts as one JSON object");
       auto* html = cmd.add_option("--html", options->html,
                                   "Write the report, with the fields that differ, as one self-contained HTML page "
                                   "to FILE (nothing on standard output)");
       html->excludes("--json");
       cmd.add_option("-j,--jobs", options->jobs, "Threads that read and compare (0: one per core)")
           ->check(CLI::Range(0u, 256u));
       cmd.footer(
           "One line per id that differs, in ascending id order: A added, D removed, M changed bytes, m same bytes "
           "but other bit_flags, timestamp or version, ! unreadable; then the count of each class.\n"
           "Exit status: 0 the archives hold the same files with the same bytes and fields, 1 they differ, 2 usage "
           "error, an archive that cannot be opened, or a file that cannot be read.");
       return [options, archives, prefix] {
         options->old_archive = archives->first;
         options->new_archive = archives->second;
         options->prefix = prefix_from(*prefix);
         if (!options->html.empty()) options->records = true;
         return run_diff(*options);
       };
     }});
}  // namespace

}  // namespace vdat
