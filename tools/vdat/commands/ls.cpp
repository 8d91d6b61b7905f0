// vdat ls: one row per selected file (cli/selection.hpp), in ascending id
// order or by --sort: the file's size (its bytes as cat writes them: for a
// compressed file, what its 4-byte prefix declares; one small read each,
// nothing is expanded), the stored size (the entry's size), the entry's
// other fields as stored, and the record type. `size` means the expanded
// bytes in every command's output. A prefix that cannot be read shows as
// "?" (null in JSON), is reported, sorts last by size, and makes the exit
// status 1.

#include <fmt/format.h>

#include <algorithm>
#include <map>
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

/// The order of the rows: by id; by size or stored size, largest first (as
/// ls -S); by type name, then id (files of no type last); by offset, as the
/// archive stores them.
enum class LsSort : std::uint8_t { Id, Size, Stored, Type, Offset };

struct LsOptions {
  std::filesystem::path archive;
  SelectionArgs selection;
  LsSort sort = LsSort::Id;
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

/// The type's name, or "-" for a file of none.
std::string_view type_column(std::uint32_t id) {
  const auto type = record_type_of(id);
  return type ? record_type_name(*type) : std::string_view("-");
}

void sort_rows(std::vector<Row>& rows, LsSort sort) {
  // Every key ends in the id, so the order is whole.
  switch (sort) {
    case LsSort::Id:
      return;
    case LsSort::Size:
      std::ranges::stable_sort(rows, [](const Row& a, const Row& b) {
        // An unreadable size ("?") sorts last.
        return std::pair(a.expanded.has_value(), a.expanded.value_or(0)) >
               std::pair(b.expanded.has_value(), b.expanded.value_or(0));
      });
      return;
    case LsSort::Stored:
      std::ranges::stable_sort(rows, std::ranges::greater{}, [](const Row& row) { return row.entry.size; });
      return;
    case LsSort::Type:
      std::ranges::stable_sort(rows, [](const Row& a, const Row& b) {
        const auto ta = record_type_of(a.id);
        const auto tb = record_type_of(b.id);
        if (ta.has_value() != tb.has_value()) return ta.has_value();
        return ta && record_type_name(*ta) < record_type_name(*tb);
      });
      return;
    case LsSort::Offset:
      std::ranges::stable_sort(rows, {}, [](const Row& row) { return row.entry.offset; });
      return;
  }
}

std::string as_text(const std::vector<Row>& rows, bool header) {
  // The type comes last, so that scripts that read the columns before it by
  // position keep working.
  constexpr std::string_view kLine = "{:<10}  {:>10}  {:>10}  {:<10}  {:<10}  {:>10}  {:>10}  {:<10}  {}\n";
  std::string text;
  if (header) {
    text =
        fmt::format(kLine, "id", "size", "stored", "bit_flags", "compressed", "timestamp", "version", "offset", "type");
  }
  for (const Row& row : rows) {
    const DatFileEntry& e = row.entry;
    text += fmt::format(kLine, format_id(row.id), row.expanded ? std::to_string(*row.expanded) : "?", e.size,
                        fmt::format("0x{:08X}", e.bit_flags), e.is_compressed() ? "yes" : "no", e.timestamp, e.version,
                        fmt::format("0x{:08X}", e.offset), type_column(row.id));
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
    json.key("type");
    if (const auto type = record_type_of(row.id)) {
      json.value(record_type_name(*type));
    } else {
      json.value(nullptr);
    }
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
  const auto picked = pick_files(Selection(options.selection), sorted_ids(*db), kLsCommand, kExitFailure);
  if (!picked) return picked.error();
  std::size_t unreadable = 0;
  auto rows = rows_of(*db, ids_of(*picked), unreadable);
  sort_rows(rows, options.sort);
  const bool written = options.json ? write_json(rows) : print_out(kLsCommand, as_text(rows, !options.no_header));
  if (!written) return kExitFailure;
  return unreadable == 0 ? kExitOk : kExitFailure;
}

namespace {
const bool ls_registered = register_command(
    {"ls",
     "One row per file, sorted by id: id, size, stored size, bit_flags, compressed, timestamp, version, offset, type",
     20, [](CLI::App& cmd) -> CommandRun {
       auto options = std::make_shared<LsOptions>();
       auto archive = std::make_shared<std::string>();
       add_archive(cmd, *archive);
       add_selection(cmd, options->selection);
       const std::map<std::string, LsSort> keys = {{"id", LsSort::Id},
                                                   {"size", LsSort::Size},
                                                   {"stored", LsSort::Stored},
                                                   {"type", LsSort::Type},
                                                   {"offset", LsSort::Offset}};
       cmd.add_option("--sort", options->sort,
                      "Order of the rows: id (the default), size or stored (largest first), type (by name, then id), "
                      "offset (as stored)")
           ->type_name("KEY")
           ->transform(choice_of(keys, "a sort key", "keys"));
       cmd.add_flag("--json", options->json,
                    "Write a JSON array of rows: {\"id\", \"size\", \"stored_size\", \"bit_flags\", \"compressed\", "
                    "\"timestamp\", \"version\", \"offset\", \"type\"}");
       cmd.add_flag("--no-header", options->no_header, "Leave out the line of column names (for scripts)");
       cmd.footer(
           "size is the file's bytes as vdat cat writes them (for a compressed file, what its size prefix "
           "declares), stored the bytes the archive holds; timestamp and version are as stored; type is the record "
           "type, - for a file of none (null in JSON).\n"
           "Exit status: 0 every row written; 1 the archive cannot be opened, it holds no file of an id named, a "
           "size prefix cannot be read (its size shows as ?, null in JSON), or the rows cannot be written; 2 a usage "
           "error.");
       return [options, archive] {
         options->archive = *archive;
         return run_ls(*options);
       };
     }});
}  // namespace

}  // namespace vdat
