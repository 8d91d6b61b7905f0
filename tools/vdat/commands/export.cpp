// vdat export: every entry and every record of one or more archives, to an
// SQLite database, JSON lines or a directory of CSV files, for the tools
// people query with (sqlite3, pandas, jq). The tables follow the record
// field descriptions (export/record_tables.hpp); docs/export.md has the
// schema and example queries.
//
// An archive that does not open, a file that cannot be read whole and a
// record that does not parse are rows with vdat's sentence for them, and
// the export goes on; with --strict the first of them ends it with status 1
// and nothing written.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "cli/console.hpp"
#include "cli/selection.hpp"
#include "export/sqlite_export.hpp"
#include "export/text_export.hpp"
#include "vennick/dat/record_type.hpp"

namespace vdat {

using namespace vennick::dat;

namespace {

constexpr std::string_view kExportCommand = "export";

enum class Format : std::uint8_t { sqlite, jsonl, csv };

struct ExportOptions {
  std::vector<std::filesystem::path> archives;
  std::filesystem::path out;
  Format format = Format::sqlite;
  bool strict = false;
  unsigned jobs = 0;
  std::vector<std::string> types;
};

/// Entries chosen by record type: `other` stands for files of no type.
struct TypeChoice {
  std::bitset<kRecordTypes.size()> types;
  bool other = false;
  bool operator()(std::optional<RecordType> type) const {
    return type ? types.test(static_cast<std::size_t>(*type)) : other;
  }
};

/// The --type names (checked by type_option_check) as a choice; empty when
/// none was given.
std::optional<TypeChoice> type_choice(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  TypeChoice choice;
  for (const std::string& name : names) {
    const std::size_t index = *type_index(name);  // the last index is "other"
    if (index == kRecordTypes.size()) {
      choice.other = true;
    } else {
      choice.types.set(index);
    }
  }
  return choice;
}

int run_export(const ExportOptions& options) {
  exporting::ScanOptions scan{.jobs = options.jobs, .strict = options.strict, .wanted = {}};
  if (const auto choice = type_choice(options.types)) scan.wanted = *choice;

  std::expected<exporting::ScanCounts, std::string> counts;
  switch (options.format) {
    case Format::sqlite:
      counts = exporting::export_sqlite(options.archives, options.out, scan);
      break;
    case Format::jsonl:
      counts = exporting::export_jsonl(options.archives, options.out, scan);
      break;
    case Format::csv:
      counts = exporting::export_csv(options.archives, options.out, scan);
      break;
  }
  if (!counts) {
    // An empty sentence: standard output failed, and said so itself.
    if (!counts.error().empty()) report(kExportCommand, "{}", counts.error());
    return kExitFailure;
  }
  if (counts->failures != 0) {
    report(kExportCommand, "{} archive(s) or file(s) could not be read or parsed; their rows say why",
           counts->failures);
  }
  return kExitOk;
}

const bool export_registered = register_command(
    {"export", "Write every entry and record of archives to SQLite, JSON lines or CSV", 75,
     [](CLI::App& cmd) -> CommandRun {
       auto options = std::make_shared<ExportOptions>();
       auto archives = std::make_shared<std::vector<std::string>>();
       auto out = std::make_shared<std::string>();
       cmd.add_option("ARCHIVE", *archives, "The archives to export (several versions go in one database)")->required();
       cmd.add_option("-o,--output", *out,
                      "The database or JSON lines file to write (replaced once whole; JSON lines: - for standard "
                      "output), or the directory of CSV files")
           ->required();
       auto format = std::make_shared<std::string>("sqlite");
       cmd.add_option("-f,--format", *format, "sqlite (the default), jsonl or csv")
           ->check(CLI::IsMember({"sqlite", "jsonl", "csv"}));
       cmd.add_flag("--strict", options->strict,
                    "Stop at the first archive, file or record that cannot be read or parsed, writing nothing");
       cmd.add_option("--type", options->types,
                      "Only entries of this record type (repeatable; other: files of no record type)")
           ->type_name("TYPE")
           ->allow_extra_args(false)
           ->check(type_option_check());
       cmd.add_option("-j,--jobs", options->jobs, "Threads that read, hash and parse (0: one per core)")
           ->check(CLI::Range(0u, 256u));
       cmd.footer(
           "The schema, and example queries: docs/export.md.\n"
           "Exit status: 0 the output was written, with a row (and its reason) for whatever could not be read or "
           "parsed; 1 the output cannot be written, or with --strict an archive, file or record cannot be read or "
           "parsed (nothing is written); 2 a usage error.");
       return [options, archives, out, format] {
         options->archives.assign(archives->begin(), archives->end());
         options->format = *format == "jsonl" ? Format::jsonl : *format == "csv" ? Format::csv : Format::sqlite;
         options->out = *out;
         return run_export(*options);
       };
     }});

}  // namespace

}  // namespace vdat
