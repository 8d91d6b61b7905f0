// vdat show: the selected files (cli/selection.hpp) parsed with the parser
// of their type, as text (records one after the other, a blank line
// between) or JSON lines (one object per record), in ascending id order, in
// one process. Text output quotes and escapes every string of the record
// (debug_quote); JSON keeps JSON's own escaping. Files of no parsed type
// that a range, prefix or type picked are passed over; one named by its id
// is reported and makes the exit status 2, told apart from a record that
// fails to parse (1, which wins). The run goes on after either.

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "archive/archive_access.hpp"
#include "cli/command.hpp"
#include "cli/console.hpp"
#include "output/stdout_sink.hpp"
#include "records/field_list.hpp"
#include "records/record_json.hpp"
#include "records/record_text.hpp"
#include "vennick/dat/file_reader.hpp"
#include "vennick/dat/record.hpp"

namespace vdat {

using namespace vennick::dat;

struct ShowOptions {
  std::filesystem::path archive;
  SelectionArgs selection;
  bool json = false;
  bool fields = false;  ///< also where each field lies in the file's bytes
};

namespace {

constexpr std::string_view kShowCommand = "show";

std::string known_types() {
  std::string text;
  for (const RecordTypeInfo& info : kRecordTypes) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{} ({})", info.name, info.id_rule);
  }
  return text;
}

/// Shows the record of `id` (a file of a parsed type); returns its status.
/// `first` is false once a record has been written.
int show_one(const ShowOptions& options, FileReader& reader, std::uint32_t id, Bytes& bytes, StdoutSink& out,
             bool first) {
  const auto type = record_type_of(id);
  if (auto read = read_whole_file(reader, id, bytes); !read) {
    report(kShowCommand, "{}", read.error());
    return kExitFailure;
  }
  FieldList fields;
  // The parser calls the sink from destructors, where an exception would end
  // the process: running out of memory there is noted, and thrown once the
  // parse is over.
  bool fields_lost = false;
  const auto keep_field = [&](const FieldSpan& span) noexcept {
    try {
      fields.add(span);
    } catch (const std::exception&) {
      fields_lost = true;
    }
  };
  auto record = options.fields ? parse_record(*type, bytes, keep_field) : parse_record(*type, bytes);
  if (fields_lost) throw std::bad_alloc();
  if (!record) {
    report(kShowCommand, "file 0x{:08X} does not parse as {}: {}", id, record_type_name(*type),
           explain(DatError::bin_read(std::move(record.error()))));
    return kExitFailure;
  }
  if (options.json) {
    JsonStream json(out, JsonLayout::OneLine);  // JSON lines: one record a line
    json.begin_object();
    json.member("id", id);
    json.member("type", record_type_name(*type));
    json.key("record");
    write_record_json(json, *record);
    if (options.fields) {
      json.key("fields");
      json.begin_array();
      fields.for_each([&](std::string_view path, std::uint64_t offset, std::uint64_t length) {
        json.begin_object();
        json.member("path", path);
        json.member("offset", offset);
        json.member("length", length);
        json.end_object();
      });
      json.end_array();
    }
    json.end_object();
    out.write("\n");
    return kExitOk;
  }
  out.write(fmt::format("{}file: 0x{:08X}\ntype: {}\n", first ? "" : "\n", id, record_type_name(*type)));
  write_record_text(*record, out);
  if (options.fields) {
    out.write(fmt::format("fields:\n{:>8}  {:>8}  {}\n", "offset", "length", "path"));
    fields.for_each([&](std::string_view path, std::uint64_t offset, std::uint64_t length) {
      out.write(fmt::format("{:>8}  {:>8}  {}\n", offset, length, path));
    });
  }
  return kExitOk;
}

}  // namespace

int run_show(const ShowOptions& options) {
  const Selection selection(options.selection);
  if (selection.everything()) {
    return usage_error(kShowCommand,
                       "ID is required: give ids, ranges, --prefix, --type, or - to read ids from "
                       "standard input");
  }
  const auto db = open_archive(kShowCommand, options.archive);
  if (!db) return kExitFailure;
  const auto picked = pick_files(selection, sorted_ids(*db), kShowCommand, kExitFailure);
  if (!picked) return picked.error();
  // Written as it goes: the text of a record is many times its size.
  StdoutSink out(kShowCommand);
  FileReader reader(*db);  // reads ahead where ascending ids lie in storage order
  Bytes bytes;             // one buffer for every file
  bool failed = false;
  bool unparsed = false;
  bool first = true;
  for (const PickedFile& file : *picked) {
    if (!record_type_of(file.id)) {
      if (!file.named) continue;
      // Not a damaged record: a request show cannot serve, told apart by its status.
      report(kShowCommand, "no parser exists for file 0x{:08X}; the parsed types are {}; vdat cat writes its bytes",
             file.id, known_types());
      unparsed = true;
      continue;
    }
    if (show_one(options, reader, file.id, bytes, out, first) == kExitOk) {
      first = false;
    } else {
      failed = true;
    }
  }
  if (!out.flush() || failed) return kExitFailure;
  return unparsed ? kExitUsage : kExitOk;
}

namespace {

/// "Types: RenderTexture (top byte 0x15), ..., BadData (0x0E00001A). "
std::string record_types_footer() {
  std::string text = "Types: ";
  for (const vennick::dat::RecordTypeInfo& info : vennick::dat::kRecordTypes) {
    if (&info != &vennick::dat::kRecordTypes.front()) text += ", ";
    text += fmt::format("{} ({})", info.name, info.id_rule);
  }
  return text + ". ";
}

const bool show_registered = register_command(
    {"show", "Parse files with the parser of their type and print the records", 50, [](CLI::App& cmd) -> CommandRun {
       auto options = std::make_shared<ShowOptions>();
       auto archive = std::make_shared<std::string>();
       add_archive(cmd, *archive);
       add_selection(cmd, options->selection);
       cmd.add_flag("--json", options->json,
                    "Write {\"id\", \"type\", \"record\"} as one JSON object per record, one a line (JSON lines)");
       cmd.add_flag("--fields", options->fields,
                    "Also list where each field lies: offset and length in the file's bytes, and its path "
                    "(with --json: \"fields\": [{\"path\", \"offset\", \"length\"}])");
       cmd.footer(record_types_footer() +
                  "Files of no parsed type picked by a range, --prefix or --type are passed over.\n"
                  "Exit status: 0 every record was written; 1 the archive cannot be opened, it holds no file of an id "
                  "named, a file cannot be read whole or does not parse, or the output cannot be written; 2 a usage "
                  "error, or a file named by its id is of no parsed type.");
       return [options, archive] {
         options->archive = *archive;
         return run_show(*options);
       };
     }});
}  // namespace

}  // namespace vdat
