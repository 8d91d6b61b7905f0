/*
 * Turns the pieces of a comparison into text, from a single value up to a whole line. value_text
 * formats one value and the record functions build on it, while difference_text picks its wording
 * by class and takes the entry fields to list from differing_fields. Nothing is kept between
 * calls. Indents and line ends are left to the caller.
 */
#include "diff/diff_notation.hpp"

#include <fmt/format.h>

#include <iterator>
#include <utility>

#include "cli/console.hpp"
#include "cli/id_syntax.hpp"
#include "diff/header_text.hpp"
#include "vennick/dat/error.hpp"

namespace vdat {

using vennick::dat::debug_quote;
using vennick::dat::record_type_name;

char class_mark(DiffClass kind) {
  switch (kind) {
    case DiffClass::Added:
      return 'A';
    case DiffClass::Removed:
      return 'D';
    case DiffClass::Changed:
      return 'M';
    case DiffClass::Metadata:
      return 'm';
    case DiffClass::Unreadable:
      return '!';
  }
  std::unreachable();
}

std::string value_text(const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value.value)) return debug_quote(*text);
  const std::int64_t number = std::get<std::int64_t>(value.value);
  // The value is held as 64 bits but an id has 32, so it is narrowed before formatting; 26 prints
  // as 0x0000001A.
  if (value.hex) return format_id(static_cast<std::uint32_t>(number));
  return fmt::format("{}", number);
}

std::string entry_field_text(const FieldChange& field) {
  // Flags read best as bits, the others as the numbers they count.
  if (field.name == "bit_flags") {
    return fmt::format("{} 0x{:08X} -> 0x{:08X}", field.name, field.old_value, field.new_value);
  }
  return fmt::format("{} {} -> {}", field.name, field.old_value, field.new_value);
}

std::string header_change_text(const HeaderChange& change) {
  // Set only for version_string, whose two numbers are both 0 and would say nothing. The raw bytes
  // follow the quoted texts, so values that differ only in bytes the text does not show can still
  // be told apart.
  if (change.old_bytes) {
    return fmt::format("{} {} -> {} ({} -> {})", change.name, debug_quote(header_string(*change.old_bytes)),
                       debug_quote(header_string(*change.new_bytes)), header_hex(*change.old_bytes),
                       header_hex(*change.new_bytes));
  }
  return fmt::format("{} {} -> {}", change.name, change.old_value, change.new_value);
}

namespace {

// Gives an empty string when no field differs, so a caller that puts a separator in front has to
// check first.
std::string fields_text(const FileDifference& d) {
  std::vector<std::string> parts;
  for (const FieldChange& field : differing_fields(d.old_fields, d.new_fields))
    parts.push_back(entry_field_text(field));
  return fmt::format("{}", fmt::join(parts, ", "));
}

std::string unreadable_text(const FileDifference& d) {
  std::vector<std::string> parts;
  if (d.old_error()) parts.push_back("old: " + shown(*d.old_error()));
  if (d.new_error()) parts.push_back("new: " + shown(*d.new_error()));
  return fmt::format("{}", fmt::join(parts, ", "));
}

void write_values(const FieldValues& values, TextSink& out) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out.write(", ");
    // operator[] builds each value on demand and it is dropped once written, so a long list never
    // has all its values in memory at once.
    out.write(value_text(values[i]));
  }
}

}  // namespace

std::string difference_text(const FileDifference& d) {
  switch (d.kind) {
    case DiffClass::Added:
      return fmt::format("{} bytes", d.new_size);
    case DiffClass::Removed:
      return fmt::format("{} bytes", d.old_size);
    case DiffClass::Changed: {
      std::string text = fmt::format("{} -> {} bytes", d.old_size, d.new_size);
      // Without this test, a file whose bytes alone changed would end in a dangling ", ".
      if (d.old_fields != d.new_fields) fmt::format_to(std::back_inserter(text), ", {}", fields_text(d));
      if (d.record_type) fmt::format_to(std::back_inserter(text), "  {}", record_type_name(*d.record_type));
      return text;
    }
    case DiffClass::Metadata:
      return fields_text(d);
    case DiffClass::Unreadable:
      return unreadable_text(d);
  }
  std::unreachable();
}

std::vector<std::string> record_notes(const RecordComparison& records) {
  const std::string_view type = record_type_name(records.type);
  std::vector<std::string> notes;
  if (records.old_parse_error)
    notes.push_back(fmt::format("old does not parse as {}: {}", type, shown(*records.old_parse_error)));
  if (records.new_parse_error)
    notes.push_back(fmt::format("new does not parse as {}: {}", type, shown(*records.new_parse_error)));
  // Both tests are needed: a side that fails to parse also leaves changes empty, and then nothing
  // was compared, so it would be wrong to say that no field differs.
  if (notes.empty() && records.changes.empty())
    notes.emplace_back("no field differs (the bytes differ outside the fields)");
  return notes;
}

void write_record_change_text(const RecordChange& change, TextSink& out) {
  if (change.kind == RecordChange::Kind::Scalar) {
    out.write(fmt::format("{}: {} -> {}", change.path, value_text(change.old_value), value_text(change.new_value)));
    return;
  }
  out.write(change.path);
  out.write(": ");
  // Shared by all the parts below, so "; " appears only between parts that are present. With key 3
  // added and key 5 going from 1 to 2, path "bad" reads "bad: added 3; changed 5: 1 -> 2".
  bool first = true;
  const auto part = [&](std::string_view label) {
    if (!first) out.write("; ");
    first = false;
    out.write(label);
  };
  if (!change.added.empty()) {
    part("added ");
    write_values(change.added, out);
  }
  if (!change.removed.empty()) {
    part("removed ");
    write_values(change.removed, out);
  }
  if (!change.changed.empty()) {
    part("changed ");
    for (const KeyChange& c : change.changed) {
      // Compares addresses, not contents, to find the first element, so no comma precedes it.
      if (&c != &change.changed.front()) out.write(", ");
      out.write(fmt::format("{}: {} -> {}", c.key, value_text(c.old_value), value_text(c.new_value)));
    }
  }
  // Set only when added and removed are both empty, so this is then the sole part after the path.
  if (change.reordered) part("the same elements in another order");
}

std::string record_change_text(const RecordChange& change) {
  StringSink text;
  write_record_change_text(change, text);
  return text.text();
}

}  // namespace vdat
