// vdat info: the header, the number of files, how many are compressed, the
// stored and expanded byte totals and the number of files per type.
//
// The expanded total counts an uncompressed file at its stored size and a
// compressed one at the size its 4-byte prefix declares (a compressed file
// of fewer than 4 bytes is returned as stored, so it counts as stored). That
// costs one small read per compressed file instead of expanding them all
// (the reads batched, see expanded_sizes); a damaged stream may expand to
// another size than it declares (vdat verify expands every file and reports
// that).
//
// Warnings (standard error, and "warnings" in JSON) point at damage that
// does not stop the report: no files in a file larger than its header, a
// file shorter than the header's file_size, and compressed files whose size
// prefix cannot be read (a truncated archive whose directory survived).
// Those files are counted everywhere but in the expanded total, listed as
// unreadable, and make the exit status 1 once the report is out.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_access.hpp"
#include "archive/header_fields.hpp"
#include "cli/command.hpp"
#include "cli/console.hpp"
#include "output/json_stream.hpp"
#include "output/stdout_sink.hpp"

namespace vdat {

using namespace vennick::dat;

struct InfoOptions {
  std::filesystem::path archive;
  bool json = false;
};

namespace {

constexpr std::string_view kInfoCommand = "info";

struct Totals {
  std::uint64_t files = 0;
  std::uint64_t compressed = 0;
  std::uint64_t stored_bytes = 0;
  std::uint64_t expanded_bytes = 0;
  std::map<std::uint32_t, std::uint64_t> files_per_type;  ///< top byte -> count
  /// Compressed files whose size prefix cannot be read, ids ascending,
  /// left out of expanded_bytes; the first one's error.
  std::vector<std::uint32_t> unreadable;
  std::string first_unreadable_error;
};

/// Unreadable ids the text report lists; JSON lists them all.
constexpr std::size_t kUnreadableShown = 10;

Totals count(const DatDatabase& db) {
  std::vector<const DatFileEntry*> compressed;
  for (const auto& [id, entry] : db.files()) {
    if (entry.is_compressed()) compressed.push_back(&entry);
  }
  const auto sizes = expanded_sizes(db, compressed);
  Totals totals;
  for (const auto& [id, entry] : db.files()) {  // in ascending id order
    ++totals.files;
    ++totals.files_per_type[id >> 24];
    totals.stored_bytes += entry.size;
    if (!entry.is_compressed()) {
      totals.expanded_bytes += entry.size;
      continue;
    }
    auto expanded = sizes[totals.compressed++];
    if (!expanded) {
      // Read again, one by one, for the error (or the size, if it was passing).
      const auto again = db.declared_size(entry);
      if (!again) {
        if (totals.unreadable.empty()) totals.first_unreadable_error = fetch_failure(id, again.error());
        totals.unreadable.push_back(id);
        continue;
      }
      expanded = *again;
    }
    totals.expanded_bytes += *expanded;
  }
  return totals;
}

/// Signs of damage that do not stop the report: an archive without files
/// although the file holds more than its header, and a file shorter than the
/// header's file_size (a longer one is normal).
std::vector<std::string> warnings(const std::filesystem::path& archive, const DatDatabase& db, const Totals& totals) {
  std::vector<std::string> found;
  const std::uint64_t size = db.archive_size();
  if (totals.files == 0 && size > kHeaderEnd) {
    found.push_back(fmt::format("{} holds no files, though it is {} bytes long and a header takes {}",
                                shown_path(archive), size, kHeaderEnd));
  }
  if (size < db.header().file_size) {
    found.push_back(
        fmt::format("{} is shorter than its header says: file_size is {} bytes, the file has {}; it may be "
                    "truncated",
                    shown_path(archive), db.header().file_size, size));
  }
  if (!totals.unreadable.empty()) {
    found.push_back(
        fmt::format("the size prefix of {} compressed file(s) cannot be read, so expanded_bytes leaves "
                    "them out; the first: {}",
                    totals.unreadable.size(), totals.first_unreadable_error));
  }
  return found;
}

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

std::string as_text(const std::filesystem::path& archive, const DatHeader& h, const Totals& totals) {
  std::string text = fmt::format("archive: {}\nheader:\n", shown_path(archive));
  for (const auto& [name, value] : header_numbers(h)) text += fmt::format("  {}: {} (0x{:08X})\n", name, value, value);
  text += fmt::format("  version_string: {}\n", hex_bytes(h.version_string));
  text += fmt::format("  version_minor: {} (0x{:08X})\n", h.version_minor, h.version_minor);
  text += fmt::format("files: {}\ncompressed: {}\nstored_bytes: {}\nexpanded_bytes: {}\nfiles_per_type:\n",
                      totals.files, totals.compressed, totals.stored_bytes, totals.expanded_bytes);
  for (const auto& [type, files] : totals.files_per_type) text += fmt::format("  0x{:02X}: {}\n", type, files);
  if (!totals.unreadable.empty()) {
    const std::size_t shown_ids = std::min(totals.unreadable.size(), kUnreadableShown);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < shown_ids; ++i) ids.push_back(fmt::format("0x{:08X}", totals.unreadable[i]));
    if (totals.unreadable.size() > shown_ids) {
      ids.push_back(fmt::format("and {} more", totals.unreadable.size() - shown_ids));
    }
    text += fmt::format("unreadable: {} ({})\n", totals.unreadable.size(), fmt::join(ids, ", "));
  }
  return text;
}

/// The report as one JSON object, written as it goes.
bool write_json(const std::filesystem::path& archive, const DatHeader& h, const Totals& totals,
                const std::vector<std::string>& warned) {
  StdoutSink out(kInfoCommand);
  JsonStream json(out);
  json.begin_object();
  json.member("archive", archive.string());
  json.key("header");
  json.begin_object();
  for (const auto& [name, value] : header_numbers(h)) json.member(name, value);
  json.member("version_string", hex_bytes(h.version_string));
  json.member("version_minor", h.version_minor);
  json.end_object();
  json.member("files", totals.files);
  json.member("compressed", totals.compressed);
  json.member("stored_bytes", totals.stored_bytes);
  json.member("expanded_bytes", totals.expanded_bytes);
  json.key("files_per_type");
  json.begin_object();
  for (const auto& [type, files] : totals.files_per_type) json.member(fmt::format("0x{:02X}", type), files);
  json.end_object();
  json.key("unreadable");
  json.begin_array();
  for (const std::uint32_t id : totals.unreadable) json.value(id);
  json.end_array();
  json.key("warnings");
  json.begin_array();
  for (const std::string& warning : warned) json.value(warning);
  json.end_array();
  json.end_object();
  out.write("\n");
  return out.flush();
}

}  // namespace

int run_info(const InfoOptions& options) {
  const auto db = open_archive(kInfoCommand, options.archive);
  if (!db) return kExitFailure;
  const Totals totals = count(*db);
  const auto warned = warnings(options.archive, *db, totals);
  for (const std::string& warning : warned) report(kInfoCommand, "warning: {}", warning);
  const bool written = options.json ? write_json(options.archive, db->header(), totals, warned)
                                    : print_out(kInfoCommand, as_text(options.archive, db->header(), totals));
  if (!written) return kExitFailure;
  return totals.unreadable.empty() ? kExitOk : kExitFailure;
}

namespace {
const bool info_registered = register_command(
    {"info", "Header fields, file counts, stored and expanded sizes, files per type", 10,
     [](CLI::App& cmd) -> CommandRun {
       auto options = std::make_shared<InfoOptions>();
       auto archive = std::make_shared<std::string>();
       add_archive(cmd, *archive);
       cmd.add_flag("--json", options->json, "Write one JSON object");
       cmd.footer(
           "Warns on standard error when the archive holds no files although the file is larger than its "
           "header, when the file is shorter than the header's file_size, and when the size prefix of a "
           "compressed file cannot be read (the file is then listed as unreadable, left out of "
           "expanded_bytes, and the exit status is 1).\n"
           "Exit status: 0 the whole report; 1 the archive cannot be opened, a size prefix cannot be read (the "
           "report is still written), or the report cannot be written; 2 a usage error.");
       return [options, archive] {
         options->archive = *archive;
         return run_info(*options);
       };
     }});
}  // namespace

}  // namespace vdat
