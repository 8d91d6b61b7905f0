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
//
// An archive whose header reads but whose directory does not (cut short,
// damaged) still gets its report: the header, and the directory listed as
// unreadable with the reason, in place of the counts that need it (null in
// JSON); the exit status is then 1.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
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
/// although the file holds more than its header, a file shorter than the
/// header's file_size (a longer one is normal), and a directory that cannot
/// be read (`totals` is then nothing, and `directory_error` says why).
std::vector<std::string> warnings(const std::filesystem::path& archive, const DatHeader& header, std::uint64_t size,
                                  const Totals* totals, const std::string& directory_error) {
  std::vector<std::string> found;
  if (totals != nullptr && totals->files == 0 && size > kHeaderEnd) {
    found.push_back(fmt::format("{} holds no files, though it is {} bytes long and a header takes {}",
                                shown_path(archive), size, kHeaderEnd));
  }
  if (size < header.file_size) {
    found.push_back(
        fmt::format("{} is shorter than its header says: file_size is {} bytes, the file has {}; it may be "
                    "truncated",
                    shown_path(archive), header.file_size, size));
  }
  if (totals == nullptr) {
    found.push_back(fmt::format("the directory cannot be read, so files and sizes are unknown: {}", directory_error));
  } else if (!totals->unreadable.empty()) {
    found.push_back(
        fmt::format("the size prefix of {} compressed file(s) cannot be read, so expanded_bytes leaves "
                    "them out; the first: {}",
                    totals->unreadable.size(), totals->first_unreadable_error));
  }
  return found;
}

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

std::string as_text(const std::filesystem::path& archive, const DatHeader& h, const Totals* totals,
                    const std::string& directory_error) {
  std::string text = fmt::format("archive: {}\nheader:\n", shown_path(archive));
  for (const auto& [name, value] : header_numbers(h)) text += fmt::format("  {}: {} (0x{:08X})\n", name, value, value);
  text += fmt::format("  version_string: {}\n", hex_bytes(h.version_string));
  text += fmt::format("  version_minor: {} (0x{:08X})\n", h.version_minor, h.version_minor);
  if (totals == nullptr) {
    text += fmt::format("unreadable: directory ({})\n", directory_error);
    return text;
  }
  text += fmt::format("files: {}\ncompressed: {}\nstored_bytes: {}\nexpanded_bytes: {}\nfiles_per_type:\n",
                      totals->files, totals->compressed, totals->stored_bytes, totals->expanded_bytes);
  for (const auto& [type, files] : totals->files_per_type) text += fmt::format("  0x{:02X}: {}\n", type, files);
  if (!totals->unreadable.empty()) {
    const std::size_t shown_ids = std::min(totals->unreadable.size(), kUnreadableShown);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < shown_ids; ++i) ids.push_back(fmt::format("0x{:08X}", totals->unreadable[i]));
    if (totals->unreadable.size() > shown_ids) {
      ids.push_back(fmt::format("and {} more", totals->unreadable.size() - shown_ids));
    }
    text += fmt::format("unreadable: {} ({})\n", totals->unreadable.size(), fmt::join(ids, ", "));
  }
  return text;
}

/// The report as one JSON object, written as it goes.
bool write_json(const std::filesystem::path& archive, const DatHeader& h, const Totals* totals,
                const std::string& directory_error, const std::vector<std::string>& warned) {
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
  if (totals == nullptr) {  // what only the directory tells
    for (const char* name : {"files", "compressed", "stored_bytes", "expanded_bytes", "files_per_type"}) {
      json.key(name);
      json.value(nullptr);
    }
  } else {
    json.member("files", totals->files);
    json.member("compressed", totals->compressed);
    json.member("stored_bytes", totals->stored_bytes);
    json.member("expanded_bytes", totals->expanded_bytes);
    json.key("files_per_type");
    json.begin_object();
    for (const auto& [type, files] : totals->files_per_type) json.member(fmt::format("0x{:02X}", type), files);
    json.end_object();
  }
  json.key("directory_error");
  if (totals == nullptr) {
    json.value(directory_error);
  } else {
    json.value(nullptr);
  }
  json.key("unreadable");
  json.begin_array();
  if (totals != nullptr) {
    for (const std::uint32_t id : totals->unreadable) json.value(id);
  }
  json.end_array();
  json.key("warnings");
  json.begin_array();
  for (const std::string& warning : warned) json.value(warning);
  json.end_array();
  json.end_object();
  out.write("\n");
  return out.flush();
}

/// The header read on its own, for an archive whose directory cannot be
/// read: nothing when the header cannot be read either.
std::optional<DatHeader> header_alone(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, DatHeader::kSize> bytes{};
  in.seekg(static_cast<std::streamoff>(DatHeader::kOffset));
  if (!in.read(bytes.data(), bytes.size())) return std::nullopt;
  Reader reader(ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  auto header = DatHeader::read(reader);
  if (!header) return std::nullopt;
  return *header;
}

/// Writes the report: warnings to standard error, then the report. Returns
/// the exit status.
int write_report(const InfoOptions& options, const DatHeader& header, std::uint64_t size, const Totals* totals,
                 const std::string& directory_error) {
  const auto warned = warnings(options.archive, header, size, totals, directory_error);
  for (const std::string& warning : warned) report(kInfoCommand, "warning: {}", warning);
  const bool written = options.json
                           ? write_json(options.archive, header, totals, directory_error, warned)
                           : print_out(kInfoCommand, as_text(options.archive, header, totals, directory_error));
  if (!written) return kExitFailure;
  return totals != nullptr && totals->unreadable.empty() ? kExitOk : kExitFailure;
}

}  // namespace

int run_info(const InfoOptions& options) {
  const auto size = check_archive_file(kInfoCommand, options.archive);
  if (!size) return kExitFailure;
  auto db = DatDatabase::open(options.archive);
  if (db) {
    const Totals totals = count(*db);
    return write_report(options, db->header(), db->archive_size(), &totals, {});
  }
  // The header may still read when the directory does not: report that much.
  const auto header = db.error().kind() == DatError::Kind::PathError ? std::nullopt : header_alone(options.archive);
  if (!header) {
    open_archive(kInfoCommand, options.archive);  // says why, as every command does
    return kExitFailure;
  }
  return write_report(options, *header, *size, nullptr, explain(db.error()));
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
           "header, when the file is shorter than the header's file_size, when the size prefix of a "
           "compressed file cannot be read (the file is then listed as unreadable, left out of "
           "expanded_bytes, and the exit status is 1), and when the directory cannot be read (the header is "
           "still reported, the directory listed as unreadable, and the counts left out: null in JSON).\n"
           "Exit status: 0 the whole report; 1 the header cannot be read, the directory or a size prefix cannot "
           "be read (the report is still written), or the report cannot be written; 2 a usage error.");
       return [options, archive] {
         options->archive = *archive;
         return run_info(*options);
       };
     }});
}  // namespace

}  // namespace vdat
