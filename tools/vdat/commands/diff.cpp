// vdat diff: what changed between two versions of an archive. The exit
// status is that of diff and cmp: 0 the same, 1 different (a file or a
// header field that counts), 2 trouble (an archive that cannot be opened, a
// file that cannot be read, output that cannot be written or built wins over
// differences).
//
// Diff reads every file of both archives, so, as verify does, it first
// checks each directory for entries whose stored sizes add up past the
// archive's size (entries that share chains; vennick/dat/chain_overlap.hpp):
// reading them would cost many times the archives, so nothing is read
// unless --allow-overlap asks for it.
//
// A selection (cli/selection.hpp) limits the comparison to those files, of
// either archive, and leaves the header out, as a path limits git diff. -q
// stops at the first difference: the status is all it writes.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <expected>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "archive/archive_access.hpp"
#include "cli/command.hpp"
#include "cli/console.hpp"
#include "cli/progress_bar.hpp"
#include "diff/diff_compare.hpp"
#include "diff/diff_html.hpp"
#include "diff/diff_json.hpp"
#include "diff/diff_records.hpp"
#include "diff/diff_text.hpp"
#include "output/stdout_sink.hpp"
#include "output/whole_file.hpp"

namespace vdat {

using vennick::dat::DatDatabase;
using vennick::dat::DatError;

/// What is written: everything, nothing (the status alone), the counts, or
/// the ids.
enum class DiffListing : std::uint8_t { Full, Quiet, Stat, NameOnly };

struct DiffOptions {
  std::filesystem::path old_archive;
  std::filesystem::path new_archive;
  SelectionArgs selection;
  bool records = false;  ///< list the fields that differ in changed records
  bool json = false;
  DiffListing listing = DiffListing::Full;
  std::filesystem::path html;  ///< write the report as one HTML page here instead ("-": standard output)
  unsigned jobs = 0;           ///< threads that read and compare; 0 = one per core
  bool allow_overlap = false;  ///< read every file even when an archive's chains add up past its size
};

namespace {

constexpr std::string_view kCommand = "diff";

constexpr int kExitSame = 0;
constexpr int kExitDifferent = 1;
constexpr int kExitTrouble = 2;

/// A WholeFile as a TextSink, in pieces of a fixed size, so that a page is
/// never held whole.
class FileSink final : public TextSink {
 public:
  explicit FileSink(WholeFile& file) : file_(file) { buffer_.reserve(kPiece); }
  void write(std::string_view text) override {
    buffer_ += text;
    if (buffer_.size() >= kPiece) flush();
  }
  void flush() {
    file_.write(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{64} << 10;
  WholeFile& file_;
  std::string buffer_;
};

/// Writes what `write` gives to `path` as a whole file (output/whole_file.hpp):
/// a reader never sees half a report, and a name planted beside it is never
/// written through; an exception (out of memory while the page is written)
/// leaves nothing behind. False after a message.
template <typename Write>
bool write_whole(const std::filesystem::path& path, Write write) {
  const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    report(kCommand, "cannot write {}: {}", shown_path(path), std::strerror(errno));
    return false;
  }
  std::optional<WriteFailure> failure;
  try {
    FileTarget target(dir, false);
    WholeFile file(target);
    FileSink sink(file);
    write(static_cast<TextSink&>(sink));
    sink.flush();
    failure = file.commit(path.filename().string(), true);
  } catch (...) {
    ::close(dir);
    throw;
  }
  ::close(dir);
  if (failure) {
    report(kCommand, "{} {}: {}", failure->step, shown_path(path), std::strerror(failure->error));
    return false;
  }
  return true;
}

/// Opens both archives, the new one on a thread of its own meanwhile (each
/// open walks a whole directory). Both paths are checked first, here: a
/// FIFO would block the open, and a device would read as an empty archive.
/// Failures are reported as opening one after the other would: the old
/// archive's first, and the new one's by opening it again.
std::optional<std::pair<DatDatabase, DatDatabase>> open_both(const DiffOptions& options) {
  if (!check_archive_file(kCommand, options.old_archive)) return std::nullopt;
  if (!check_archive_file(kCommand, options.new_archive)) return std::nullopt;
  std::optional<std::expected<DatDatabase, DatError>> opened_new;
  std::jthread opener;
  try {
    opener = std::jthread([&] {
      try {
        opened_new.emplace(DatDatabase::open(options.new_archive));
      } catch (...) {  // e.g. out of memory: opened again below, where it is reported
        opened_new.reset();
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: the new archive is opened after the old one.
  }
  auto old_db = open_archive(kCommand, options.old_archive);
  if (opener.joinable()) opener.join();
  if (!old_db) return std::nullopt;
  std::optional<DatDatabase> new_db;
  if (opened_new && *opened_new) {
    new_db = std::move(**opened_new);
  } else {
    new_db = open_archive(kCommand, options.new_archive);
  }
  if (!new_db) return std::nullopt;
  return std::pair(std::move(*old_db), std::move(*new_db));
}

/// Whether the entries of `db` share chains so that reading every file
/// would read more than the archive holds; said on standard error, naming
/// the archive, when so. This is ChainOverlap::exceeds_archive() of
/// find_chain_overlap, whose groups of shared starts diff does not report:
/// the sum alone needs no sort of the directory, which cost diff a tenth of
/// its CPU time on a 100,000-file pair.
bool chains_overlap_past_the_archive(const DatDatabase& db, const std::filesystem::path& path) {
  std::uint64_t stored_bytes = 0;
  for (const auto& [id, entry] : db.files()) stored_bytes += entry.size;
  if (stored_bytes <= db.archive_size()) return false;
  report(kCommand,
         "{}: the entries' block chains overlap: reading every file would read {} bytes of an archive of {}; "
         "nothing was read (--allow-overlap reads them all the same)",
         shown_path(path), stored_bytes, db.archive_size());
  return true;
}

/// Writes the comparison as the options ask; false when standard output failed.
bool write_report(const DiffOptions& options, const DiffReport& result, const DatDatabase& old_db,
                  const DatDatabase& new_db) {
  const RecordSource records = [&](const FileDifference& d) {
    return compare_stored_records(old_db, new_db, d.id, *d.record_type);
  };
  StdoutSink out(kCommand);
  switch (options.listing) {
    case DiffListing::Quiet:
      return true;
    case DiffListing::Stat:
      write_diff_stat(result, out);
      break;
    case DiffListing::NameOnly:
      write_diff_names(result, out);
      break;
    case DiffListing::Full:
      if (options.json) {
        write_diff_json(result, options.old_archive.string(), options.new_archive.string(), records, out);
      } else {
        write_diff_text(result, records, out);
      }
      break;
  }
  return out.flush();
}

int compare_and_write(const DiffOptions& options) {
  const auto archives = open_both(options);
  if (!archives) return kExitTrouble;
  const auto& [old_db, new_db] = *archives;
  if (!options.allow_overlap) {
    // Both are checked, so that one run names every archive at fault.
    const bool old_overlaps = chains_overlap_past_the_archive(old_db, options.old_archive);
    const bool new_overlaps = chains_overlap_past_the_archive(new_db, options.new_archive);
    if (old_overlaps || new_overlaps) return kExitTrouble;
  }

  const Selection selection(options.selection);
  std::vector<std::uint32_t> only;
  if (!selection.everything()) {
    std::vector<std::uint32_t> either = sorted_ids(old_db);
    const std::vector<std::uint32_t> new_ids = sorted_ids(new_db);
    std::vector<std::uint32_t> merged;
    merged.reserve(either.size() + new_ids.size());
    std::ranges::set_union(either, new_ids, std::back_inserter(merged));
    either = std::move(merged);
    const auto picked = pick_files(selection, either, kCommand, kExitTrouble);
    if (!picked) return picked.error();
    only = ids_of(*picked);
  }

  DiffReport result;
  try {
    CompareOptions compare;
    if (!selection.everything()) compare.only = std::span<const std::uint32_t>(only);
    compare.records = options.records;
    compare.jobs = options.jobs;
    std::optional<ProgressBar> bar;
    CompareRun run;
    run.first_difference = options.listing == DiffListing::Quiet;
    run.total = [&](std::size_t total) { bar.emplace(total); };
    run.progress = [&](std::size_t more) { bar->advance(more); };
    result = compare_archives(old_db, new_db, compare, run);
  } catch (const std::bad_alloc&) {
    throw;  // said as every command says it (main.cpp), not as a fault of the archives
  } catch (const std::length_error&) {
    throw;
  } catch (const std::exception& e) {
    report(kCommand, "cannot compare the archives: {}", e.what());
    return kExitTrouble;
  }
  if (!options.html.empty()) {
    // The page to standard output when FILE is "-", as other tools take it.
    const RecordSource records = [&](const FileDifference& d) {
      return compare_stored_records(old_db, new_db, d.id, *d.record_type);
    };
    const auto page = [&](TextSink& out) {
      write_diff_html(result, options.old_archive.string(), options.new_archive.string(), records, out);
    };
    if (options.html == "-") {
      StdoutSink out(kCommand);
      page(out);
      if (!out.flush()) return kExitTrouble;
    } else if (!write_whole(options.html, page)) {
      return kExitTrouble;
    }
  } else if (!write_report(options, result, old_db, new_db)) {
    return kExitTrouble;
  }

  if (result.summary.count(DiffClass::Unreadable) != 0) {
    report(kCommand, "{} file(s) could not be read", result.summary.count(DiffClass::Unreadable));
    return kExitTrouble;
  }
  return result.same() ? kExitSame : kExitDifferent;
}

}  // namespace

// Running out of memory anywhere (opening, comparing, writing) is trouble,
// never "the archives differ": main() ends the run with kExitTrouble, the
// command's trouble status.
int run_diff(const DiffOptions& options) { return compare_and_write(options); }

namespace {
const bool diff_registered = register_command(
    {"diff", "What changed between two versions of an archive: files added, removed, changed, re-stamped", 70,
     [](CLI::App& cmd) -> CommandRun {
       auto options = std::make_shared<DiffOptions>();
       auto archives = std::make_shared<std::pair<std::string, std::string>>();
       cmd.add_option("OLD", archives->first, "The older archive")->required()->type_name("FILE");
       cmd.add_option("NEW", archives->second, "The newer archive")->required()->type_name("FILE");
       add_selection(cmd, options->selection);
       cmd.add_flag("--records", options->records, "Under each changed record, the fields that differ");
       auto* json = cmd.add_flag("--json", options->json, "Write every difference and the counts as one JSON object");
       auto* quiet = cmd.add_flag_callback(
           "-q,--quiet", [options] { options->listing = DiffListing::Quiet; },
           "Write nothing, and stop at the first difference: the exit status says");
       auto* stat = cmd.add_flag_callback(
           "--stat", [options] { options->listing = DiffListing::Stat; },
           "The count of each class by record type, the header fields that differ, and the summary");
       auto* names = cmd.add_flag_callback(
           "--name-only", [options] { options->listing = DiffListing::NameOnly; },
           "Only the id of each file that differs, one a line");
       quiet->excludes(stat)->excludes(names)->excludes(json);
       stat->excludes(names)->excludes(json);
       names->excludes(json);
       auto* html = cmd.add_option("--html", options->html,
                                   "Write the report, with the fields that differ, as one self-contained HTML page "
                                   "to FILE (nothing on standard output), or to standard output when FILE is -");
       html->type_name("FILE");
       html->excludes(json)->excludes(quiet)->excludes(stat)->excludes(names);
       cmd.add_option("-j,--jobs", options->jobs, "Threads that read and compare (0: one per core)")
           ->check(CLI::Range(0u, 256u));
       cmd.add_flag("--allow-overlap", options->allow_overlap,
                    "Compare even when an archive's entries' chains overlap past its size (the work may then be "
                    "many times the archives)");
       cmd.footer(
           "Nothing when the archives are the same. Else one line per header field that differs (H), then one line "
           "per id that differs, in ascending id order: A added, D removed, M changed bytes (and the entry fields "
           "that differ), m same bytes but other bit_flags, timestamp or version, ! unreadable; then the count of "
           "each class.\n"
           "Exit status: 0 the archives hold the same files with the same bytes and fields, and the same version "
           "fields in the header (with a selection, the same selected files), 1 they differ, 2 usage error, an "
           "archive that cannot be opened, an id named that neither archive holds, a file that cannot "
           "be read, output that cannot be written, an archive whose entries' chains overlap past its size (unless "
           "--allow-overlap), or out of memory.");
       return [options, archives] {
         options->old_archive = archives->first;
         options->new_archive = archives->second;
         if (!options->html.empty()) options->records = true;
         return run_diff(*options);
       };
     },
     kExitTrouble});
}  // namespace

}  // namespace vdat
