// vdat diff: what changed between two versions of an archive. The exit
// status is that of diff and cmp: 0 the same, 1 different, 2 trouble (an
// archive that cannot be opened or a file that cannot be read wins over
// differences).

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "archive_access.hpp"
#include "commands.hpp"
#include "console.hpp"
#include "diff_compare.hpp"
#include "diff_json.hpp"
#include "diff_text.hpp"

namespace vdat {

using vennick::dat::DatDatabase;
using vennick::dat::DatError;

namespace {

constexpr std::string_view kCommand = "diff";

constexpr int kExitSame = 0;
constexpr int kExitDifferent = 1;
constexpr int kExitTrouble = 2;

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
  const std::string text =
      options.json ? json_text(diff_to_json(result, options.old_archive.string(), options.new_archive.string()))
                   : diff_to_text(result);
  if (!print_out(kCommand, text)) return kExitTrouble;

  if (result.summary.count(DiffClass::Unreadable) != 0) {
    report(kCommand, "{} file(s) could not be read", result.summary.count(DiffClass::Unreadable));
    return kExitTrouble;
  }
  return result.differences.empty() ? kExitSame : kExitDifferent;
}

}  // namespace vdat
