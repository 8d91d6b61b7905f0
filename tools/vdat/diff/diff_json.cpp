/*
 * Streams a comparison as one JSON object through a JsonStream, without building the whole value
 * first. The top-level writer opens the object and goes through the header changes, then the
 * differences once per class, then the summary. The helpers share that one stream, so each has to
 * leave it at the nesting depth where it found it. Some write a complete object, while others only
 * add members to the object their caller has open. The "text" members come from the diff_notation
 * functions.
 */
#include "diff/diff_json.hpp"

#include <string>
#include <utility>

#include "diff/diff_notation.hpp"
#include "diff/header_text.hpp"
#include "output/json_stream.hpp"

namespace vdat {

namespace {

// Takes whatever is not a string as a 64-bit integer; std::get would throw std::bad_variant_access
// if the variant held any other alternative.
void write_value(JsonStream& json, const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value.value)) {
    json.value(std::string_view(*text));
  } else {
    json.value(std::get<std::int64_t>(value.value));
  }
}

// Writes the key even when there are no values, so a reader finds an empty array and not a missing
// member.
void write_values(JsonStream& json, std::string_view name, const FieldValues& values) {
  json.key(name);
  json.begin_array();
  for (std::size_t i = 0; i < values.size(); ++i) write_value(json, values[i]);
  json.end_array();
}

// Writes a complete object, so the caller must have an array open. "path" and "text" are there for
// each kind of change; the members between them depend on the kind.
void write_change(JsonStream& json, const RecordChange& change) {
  json.begin_object();
  json.member("path", std::string_view(change.path));
  switch (change.kind) {
    case RecordChange::Kind::Scalar:
      json.key("old");
      write_value(json, change.old_value);
      json.key("new");
      write_value(json, change.new_value);
      break;
    case RecordChange::Kind::Elements:
      write_values(json, "added", change.added);
      write_values(json, "removed", change.removed);
      json.member("reordered", change.reordered);
      break;
    case RecordChange::Kind::Values:
      write_values(json, "added", change.added);
      write_values(json, "removed", change.removed);
      json.key("changed");
      json.begin_array();
      for (const KeyChange& c : change.changed) {
        json.begin_object();
        json.member("key", c.key);
        json.key("old");
        write_value(json, c.old_value);
        json.key("new");
        write_value(json, c.new_value);
        json.end_object();
      }
      json.end_array();
      break;
  }
  // The line the text output writes for the change, for a person to read.
  json.key("text");
  // The text goes to the stream in the pieces write_record_change_text produces, without being
  // joined into a string here first.
  json.string_value([&](TextSink& text) { write_record_change_text(change, text); });
  json.end_object();
}

// Adds members only, without begin_object or end_object, so it must be called while the item's
// object is open.
void write_records(JsonStream& json, const RecordComparison& records) {
  json.member("type", vennick::dat::record_type_name(records.type));
  json.key("record_changes");
  json.begin_array();
  for (const RecordChange& change : records.changes) write_change(json, change);
  json.end_array();
  json.key("parse_errors");
  json.begin_array();
  // Points at the optionals inside records, so the error strings are not copied; the pointers are
  // used only within this call.
  const std::pair<const char*, const std::optional<std::string>*> sides[] = {{"old", &records.old_parse_error},
                                                                             {"new", &records.new_parse_error}};
  for (const auto& [side, error] : sides) {
    // One dereference gives the optional, two give the string. A side that parsed is skipped, so
    // the array is empty when both did.
    if (!*error) continue;
    json.begin_object();
    json.member("side", side);
    json.member("error", std::string_view(**error));
    json.end_object();
  }
  json.end_array();
  // The lines the text output writes beside the changes.
  json.key("notes");
  json.begin_array();
  for (const std::string& note : record_notes(records)) json.value(std::string_view(note));
  json.end_array();
}

/// "fields", "old" and "new": the entry fields that differ.
void write_fields(JsonStream& json, const FileDifference& d) {
  // Computed once and used for all three members, so "old" and "new" have exactly the keys that
  // "fields" lists, in the same order.
  const std::vector<FieldChange> fields = differing_fields(d.old_fields, d.new_fields);
  json.key("fields");
  json.begin_array();
  for (const FieldChange& field : fields) json.value(field.name);
  json.end_array();
  for (const bool old_side : {true, false}) {
    json.key(old_side ? "old" : "new");
    json.begin_object();
    for (const FieldChange& field : fields) json.member(field.name, old_side ? field.old_value : field.new_value);
    json.end_object();
  }
}

// The switch writes only what the class has: an added file has just a new size, a removed one just
// an old size.
void write_item(JsonStream& json, const FileDifference& d, const RecordSource& records) {
  json.begin_object();
  json.member("id", d.id);
  switch (d.kind) {
    case DiffClass::Added:
      json.member("size", d.new_size);
      break;
    case DiffClass::Removed:
      json.member("size", d.old_size);
      break;
    case DiffClass::Changed:
      json.member("old_size", d.old_size);
      json.member("new_size", d.new_size);
      write_fields(json, d);
      // The temporary comparison lives until this full expression ends, so write_records can take
      // it by reference, and it is freed before the next item.
      if (d.record_type) write_records(json, records(d));
      break;
    case DiffClass::Metadata:
      write_fields(json, d);
      break;
    case DiffClass::Unreadable:
      // Relies on at least one side having an error: when the old side has none, the new side's is
      // dereferenced without a check. If only the new side failed, "side" is "new" and "error"
      // holds its message.
      json.member("side", d.old_error() && d.new_error() ? "both" : d.old_error() ? "old" : "new");
      json.member("error", std::string_view(d.old_error() ? *d.old_error() : *d.new_error()));
      if (d.old_error() && d.new_error()) json.member("new_error", std::string_view(*d.new_error()));
      break;
  }
  // What the text output writes after the id, for a person to read.
  json.member("text", difference_text(d));
  json.end_object();
}

void write_header_change(JsonStream& json, const HeaderChange& change) {
  json.begin_object();
  json.member("field", change.name);
  // old_bytes alone picks this form, so new_bytes must be set whenever old_bytes is.
  if (change.old_bytes) {
    json.member("old", header_string(*change.old_bytes));
    json.member("new", header_string(*change.new_bytes));
    json.member("old_hex", header_hex(*change.old_bytes));
    json.member("new_hex", header_hex(*change.new_bytes));
  } else {
    json.member("old", change.old_value);
    json.member("new", change.new_value);
  }
  json.member("text", header_change_text(change));
  json.end_object();
}

}  // namespace

void write_diff_json(const DiffReport& report, std::string_view old_archive, std::string_view new_archive,
                     const RecordSource& records, TextSink& out) {
  JsonStream json(out);
  json.begin_object();
  json.member("old", old_archive);
  json.member("new", new_archive);
  json.key("header");
  json.begin_array();
  for (const HeaderChange& change : report.header) write_header_change(json, change);
  json.end_array();
  // Every class gets its key, with an empty array when nothing falls in it, so readers need not
  // test for it.
  for (const DiffClass kind : kDiffClasses) {
    json.key(class_name(kind));
    json.begin_array();
    for (const FileDifference& d : report.differences) {
      if (d.kind == kind) write_item(json, d, records);
    }
    json.end_array();
  }
  json.key("summary");
  json.begin_object();
  for (const DiffClass kind : kDiffClasses) json.member(class_name(kind), report.summary.count(kind));
  json.member("unchanged", report.summary.unchanged);
  json.end_object();
  json.end_object();
  out.write("\n");
}

// Parses the text write_diff_json produces, so both forms hold the same members. The whole text
// and the parsed value are in memory together for a moment, unlike with the streaming form.
Json diff_to_json(const DiffReport& report, std::string_view old_archive, std::string_view new_archive,
                  const RecordSource& records) {
  StringSink text;
  write_diff_json(report, old_archive, new_archive, records, text);
  return Json::parse(text.text());
}

}  // namespace vdat
