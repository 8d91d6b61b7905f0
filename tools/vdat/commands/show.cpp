// vdat show: one file parsed with the parser of its type, as text or JSON.
// Text output quotes and escapes every string of the record (debug_quote);
// JSON keeps JSON's own escaping. A file of a type that no parser reads
// exits with 2, apart from a record that fails to parse (1).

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
#include "vennick/dat/record.hpp"

namespace vdat {

using namespace vennick::dat;

struct ShowOptions {
  std::filesystem::path archive;
  std::uint32_t id = 0;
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

}  // namespace

int run_show(const ShowOptions& options) {
  const auto db = open_archive(kShowCommand, options.archive);
  if (!db) return kExitFailure;
  if (!db->files().contains(options.id)) {
    report(kShowCommand, "{}", DatError::not_found(options.id).message());
    return kExitFailure;
  }
  const auto type = record_type_of(options.id);
  if (!type) {
    // Not a damaged record: a request show cannot serve, told apart by its status.
    report(kShowCommand, "no parser exists for file 0x{:08X}; the parsed types are {}; vdat cat writes its bytes",
           options.id, known_types());
    return kExitUsage;
  }
  Bytes bytes;
  if (auto read = read_whole_file(*db, options.id, bytes); !read) {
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
    report(kShowCommand, "file 0x{:08X} does not parse as {}: {}", options.id, record_type_name(*type),
           explain(DatError::bin_read(std::move(record.error()))));
    return kExitFailure;
  }
  // Written as it goes: the text of a record is many times its size.
  StdoutSink out(kShowCommand);
  if (options.json) {
    JsonStream json(out);
    json.begin_object();
    json.member("id", options.id);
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
    return out.flush() ? kExitOk : kExitFailure;
  }
  out.write(fmt::format("file: 0x{:08X}\ntype: {}\n", options.id, record_type_name(*type)));
  write_record_text(*record, out);
  if (options.fields) {
    out.write(fmt::format("fields:\n{:>8}  {:>8}  {}\n", "offset", "length", "path"));
    fields.for_each([&](std::string_view path, std::uint64_t offset, std::uint64_t length) {
      out.write(fmt::format("{:>8}  {:>8}  {}\n", offset, length, path));
    });
  }
  return out.flush() ? kExitOk : kExitFailure;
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
    {"show", "Parse a file with the parser of its type and print the record", 50, [](CLI::App& cmd) -> CommandRun {
       auto options = std::make_shared<ShowOptions>();
       auto archive = std::make_shared<std::string>();
       auto id = std::make_shared<std::string>();
       add_archive(cmd, *archive);
       add_id(cmd, *id);
       cmd.add_flag("--json", options->json, "Write {\"id\", \"type\", \"record\"} as one JSON object");
       cmd.add_flag("--fields", options->fields,
                    "Also list where each field lies: offset and length in the file's bytes, and its path "
                    "(with --json: \"fields\": [{\"path\", \"offset\", \"length\"}])");
       cmd.footer(record_types_footer() +
                  "\nExit status: 0 the record was written; 1 the archive cannot be opened, it holds no such file, the "
                  "file cannot be read whole or does not parse, or the output cannot be written; 2 a usage error, or "
                  "a file of no parsed type.");
       return [options, archive, id] {
         options->archive = *archive;
         options->id = id_from(*id);
         return run_show(*options);
       };
     }});
}  // namespace

}  // namespace vdat
