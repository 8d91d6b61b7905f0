// vdat ls: one row per file, in ascending id order: the file's size (its
// bytes as cat writes them: for a compressed file, what its 4-byte prefix
// declares; one small read each, nothing is expanded), the stored size (the
// entry's size), and the entry's other fields as stored. `size` means the
// expanded bytes in every command's output. A prefix that cannot be read
// shows as "?" (null in JSON), is reported, and makes the exit status 1.

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_access.hpp"
#include "cli/command.hpp"
#include "cli/console.hpp"
#include "output/json_stream.hpp"
#include "output/stdout_sink.hpp"

namespace vdat {

using namespace vennick::dat;

struct LsOptions {
  std::filesystem::path archive;
  std::optional<IdPrefix> prefix;
  bool json = false;
  bool no_header = false;  ///< text without the line of column names
};

namespace {

constexpr std::string_view kLsCommand = "ls";

/// A file's row; `expanded` is empty when the size prefix cannot be read.
struct Row {
  std::uint32_t id;
  DatFileEntry entry;
  std::optional<std::uint64_t> expanded;
};

std::vector<Row> rows_of(const DatDatabase& db, const std::vector<std::uint32_t>& ids, std::size_t& unreadable) {
  std::vector<const DatFileEntry*> entries;
  entries.reserve(ids.size());
  for (const std::uint32_t id : ids) entries.push_back(&db.files().at(id));
  const auto sizes = expanded_sizes(db, entries);
  std::vector<Row> rows;
  rows.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::optional<std::uint64_t> expanded = sizes[i];
    if (!expanded) {
      // Read again, one by one, for the error (or the size, if it was passing).
      if (auto again = db.declared_size(*entries[i])) {
        expanded = *again;
      } else {
        report(kLsCommand, "{}", fetch_failure(ids[i], again.error()));
        ++unreadable;
      }
    }
    rows.push_back({ids[i], *entries[i], expanded});
  }
  return rows;
}

std::string as_text(const std::vector<Row>& rows, bool header) {
  constexpr std::string_view kLine = "{:<10}  {:>10}  {:>10}  {:<10}  {:<10}  {:>10}  {:>10}  {}\n";
  std::string text;
  if (header) {
    text = fmt::format(kLine, "id", "size", "stored", "bit_flags", "compressed", "timestamp", "version", "offset");
  }
  for (const Row& row : rows) {
    const DatFileEntry& e = row.entry;
    text += fmt::format(kLine, format_id(row.id), row.expanded ? std::to_string(*row.expanded) : "?", e.size,
                        fmt::format("0x{:08X}", e.bit_flags), e.is_compressed() ? "yes" : "no", e.timestamp, e.version,
                        fmt::format("0x{:08X}", e.offset));
  }
  return text;
}

/// The rows as a JSON array, written as they go.
bool write_json(const std::vector<Row>& rows) {
  StdoutSink out(kLsCommand);
  JsonStream json(out);
  json.begin_array();
  for (const Row& row : rows) {
    const DatFileEntry& e = row.entry;
    json.begin_object();
    json.member("id", row.id);
    json.key("size");
    if (row.expanded) {
      json.value(*row.expanded);
    } else {
      json.value(nullptr);
    }
    json.member("stored_size", e.size);
    json.member("bit_flags", e.bit_flags);
    json.member("compressed", e.is_compressed());
    json.member("timestamp", e.timestamp);
    json.member("version", e.version);
    json.member("offset", e.offset);
    json.end_object();
  }
  json.end_array();
  out.write("\n");
  return out.flush();
}

}  // namespace

int run_ls(const LsOptions& options) {
  const auto db = open_archive(kLsCommand, options.archive);
  if (!db) return kExitFailure;
  std::size_t unreadable = 0;
  const auto rows = rows_of(*db, sorted_ids(*db, options.prefix), unreadable);
  const bool written = options.json ? write_json(rows) : print_out(kLsCommand, as_text(rows, !options.no_header));
  if (!written) return kExitFailure;
  return unreadable == 0 ? kExitOk : kExitFailure;
}

namespace {
const bool ls_registered = register_command(
    {"ls", "One row per file, sorted by id: id, size, stored size, bit_flags, compressed, timestamp, version, offset",
     20, [](CLI::App& cmd) -> CommandRun {
       auto options = std::make_shared<LsOptions>();
       auto archive = std::make_shared<std::string>();
       auto prefix = std::make_shared<std::string>();
       add_archive(cmd, *archive);
       add_prefix(cmd, *prefix);
       cmd.add_flag("--json", options->json,
                    "Write a JSON array of rows: {\"id\", \"size\", \"stored_size\", \"bit_flags\", \"compressed\", "
                    "\"timestamp\", \"version\", \"offset\"}");
       cmd.add_flag("--no-header", options->no_header, "Leave out the line of column names (for scripts)");
       cmd.footer(
           "size is the file's bytes as vdat cat writes them (for a compressed file, what its size prefix "
           "declares), stored the bytes the archive holds; timestamp and version are as stored.\n"
           "Exit status: 0 every row written; 1 the archive cannot be opened, a size prefix cannot be read (its "
           "size shows as ?, null in JSON), or the rows cannot be written; 2 a usage error.");
       return [options, archive, prefix] {
         options->archive = *archive;
         options->prefix = prefix_from(*prefix);
         return run_ls(*options);
       };
     }});
}  // namespace

}  // namespace vdat
