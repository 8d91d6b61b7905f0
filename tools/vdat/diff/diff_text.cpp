#include "diff/diff_text.hpp"

#include <fmt/format.h>

#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "diff/header_text.hpp"
#include "vennick/dat/error.hpp"

namespace vdat {

using vennick::dat::debug_quote;
using vennick::dat::record_type_name;

namespace {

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
  if (value.hex) return fmt::format("0x{:08X}", static_cast<std::uint32_t>(number));
  return fmt::format("{}", number);
}

void write_values(const FieldValues& values, TextSink& out) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out.write(", ");
    out.write(value_text(values[i]));
  }
}

std::string fields_text(const FileDifference& d) {
  std::vector<std::string> parts;
  for (const FieldChange& field : differing_fields(d.old_fields, d.new_fields)) {
    // Flags read best as bits, the others as the numbers they count.
    parts.push_back(field.name == "bit_flags"
                        ? fmt::format("{} 0x{:08X} -> 0x{:08X}", field.name, field.old_value, field.new_value)
                        : fmt::format("{} {} -> {}", field.name, field.old_value, field.new_value));
  }
  return fmt::format("{}", fmt::join(parts, ", "));
}

std::string unreadable_text(const FileDifference& d) {
  std::vector<std::string> parts;
  if (d.old_error()) parts.push_back("old: " + *d.old_error());
  if (d.new_error()) parts.push_back("new: " + *d.new_error());
  return fmt::format("{}", fmt::join(parts, ", "));
}

void write_records(const RecordComparison& records, TextSink& out) {
  const std::string_view type = record_type_name(records.type);
  if (records.old_parse_error)
    out.write(fmt::format("    old does not parse as {}: {}\n", type, *records.old_parse_error));
  if (records.new_parse_error)
    out.write(fmt::format("    new does not parse as {}: {}\n", type, *records.new_parse_error));
  if (records.old_parse_error || records.new_parse_error) return;
  if (records.changes.empty()) out.write("    no field differs (the bytes differ outside the fields)\n");
  for (const RecordChange& change : records.changes) {
    out.write("    ");
    write_record_change_text(change, out);
    out.write("\n");
  }
}

void write(const FileDifference& d, const RecordSource& records, TextSink& out) {
  std::string line = fmt::format("{} 0x{:08X}  ", class_mark(d.kind), d.id);
  auto o = std::back_inserter(line);
  switch (d.kind) {
    case DiffClass::Added:
      fmt::format_to(o, "{} bytes\n", d.new_size);
      break;
    case DiffClass::Removed:
      fmt::format_to(o, "{} bytes\n", d.old_size);
      break;
    case DiffClass::Changed:
      fmt::format_to(o, "{} -> {} bytes", d.old_size, d.new_size);
      if (d.old_fields != d.new_fields) fmt::format_to(o, ", {}", fields_text(d));
      if (d.record_type) fmt::format_to(o, "  {}", record_type_name(*d.record_type));
      fmt::format_to(o, "\n");
      out.write(line);
      if (d.record_type) write_records(records(d), out);
      return;
    case DiffClass::Metadata:
      fmt::format_to(o, "{}\n", fields_text(d));
      break;
    case DiffClass::Unreadable:
      fmt::format_to(o, "{}\n", unreadable_text(d));
      break;
  }
  out.write(line);
}

}  // namespace

void write_record_change_text(const RecordChange& change, TextSink& out) {
  if (change.kind == RecordChange::Kind::Scalar) {
    out.write(fmt::format("{}: {} -> {}", change.path, value_text(change.old_value), value_text(change.new_value)));
    return;
  }
  out.write(change.path);
  out.write(": ");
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
      if (&c != &change.changed.front()) out.write(", ");
      out.write(fmt::format("{}: {} -> {}", c.key, value_text(c.old_value), value_text(c.new_value)));
    }
  }
  if (change.reordered) part("the same elements in another order");
}

std::string record_change_text(const RecordChange& change) {
  StringSink text;
  write_record_change_text(change, text);
  return text.text();
}

namespace {

std::string summary_line(const DiffSummary& summary) {
  std::vector<std::string> counts;
  for (const DiffClass kind : kDiffClasses)
    counts.push_back(fmt::format("{} {}", summary.count(kind), class_name(kind)));
  counts.push_back(fmt::format("{} unchanged", summary.unchanged));
  return fmt::format("summary: {}\n", fmt::join(counts, ", "));
}

std::string header_line(const HeaderChange& change) {
  if (change.old_bytes) {
    return fmt::format("H {} {} -> {} ({} -> {})\n", change.name, debug_quote(header_string(*change.old_bytes)),
                       debug_quote(header_string(*change.new_bytes)), header_hex(*change.old_bytes),
                       header_hex(*change.new_bytes));
  }
  return fmt::format("H {} {} -> {}\n", change.name, change.old_value, change.new_value);
}

}  // namespace

void write_diff_text(const DiffReport& report, const RecordSource& records, TextSink& out) {
  if (report.same()) return;
  for (const HeaderChange& change : report.header) out.write(header_line(change));
  for (const FileDifference& d : report.differences) write(d, records, out);
  out.write(summary_line(report.summary));
}

void write_diff_names(const DiffReport& report, TextSink& out) {
  for (const FileDifference& d : report.differences) out.write(fmt::format("0x{:08X}\n", d.id));
}

void write_diff_stat(const DiffReport& report, TextSink& out) {
  if (report.same()) return;
  // Rows by type name; the files of no parsed type last.
  constexpr std::string_view kOther = "(other)";
  std::map<std::string_view, std::array<std::uint64_t, kDiffClasses.size()>> rows;
  for (const FileDifference& d : report.differences) {
    const auto type = vennick::dat::record_type_of(d.id);
    ++rows[type ? record_type_name(*type) : kOther][static_cast<std::size_t>(d.kind)];
  }
  if (!rows.empty()) {
    out.write(fmt::format("{:<16}", "type"));
    for (const DiffClass kind : kDiffClasses) out.write(fmt::format(" {:>10}", class_name(kind)));
    out.write("\n");
    const auto write_row = [&](std::string_view name, const auto& counts) {
      out.write(fmt::format("{:<16}", name));
      for (const std::uint64_t count : counts) out.write(fmt::format(" {:>10}", count));
      out.write("\n");
    };
    for (const auto& [name, counts] : rows) {
      if (name != kOther) write_row(name, counts);
    }
    if (const auto other = rows.find(kOther); other != rows.end()) write_row(kOther, other->second);
  }
  if (!report.header.empty()) {
    std::vector<std::string_view> names;
    for (const HeaderChange& change : report.header) names.push_back(change.name);
    out.write(fmt::format("header: {} field(s) differ: {}\n", names.size(), fmt::join(names, ", ")));
  }
  out.write(summary_line(report.summary));
}

}  // namespace vdat
