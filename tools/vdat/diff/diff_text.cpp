/*
 * Writes a finished report to a sink in three forms: full lines, bare ids, or a table of counts by
 * record type. The full form goes through the differences in order and asks the RecordSource for a
 * file's fields just before writing them. The full form and the table both end with the same
 * summary line, and both write nothing at all when the report finds no difference.
 */
#include "diff/diff_text.hpp"

#include <fmt/format.h>

#include <map>
#include <utility>
#include <vector>

#include "cli/id_syntax.hpp"
#include "diff/diff_notation.hpp"

namespace vdat {

using vennick::dat::record_type_name;

namespace {

void write_records(const RecordComparison& records, TextSink& out) {
  for (const std::string& note : record_notes(records)) out.write(fmt::format("    {}\n", note));
  for (const RecordChange& change : records.changes) {
    out.write("    ");
    write_record_change_text(change, out);
    out.write("\n");
  }
}

void write(const FileDifference& d, const RecordSource& records, TextSink& out) {
  out.write(fmt::format("{} {}  {}\n", class_mark(d.kind), format_id(d.id), difference_text(d)));
  // The comparison is a temporary that lives until write_records returns. It owns the records its
  // changes point into, so they stay valid while being written and are released before the next
  // difference.
  if (d.kind == DiffClass::Changed && d.record_type) write_records(records(d), out);
}

std::string summary_line(const DiffSummary& summary) {
  std::vector<std::string> counts;
  for (const DiffClass kind : kDiffClasses)
    counts.push_back(fmt::format("{} {}", summary.count(kind), class_name(kind)));
  counts.push_back(fmt::format("{} unchanged", summary.unchanged));
  return fmt::format("summary: {}\n", fmt::join(counts, ", "));
}

}  // namespace

void write_diff_text(const DiffReport& report, const RecordSource& records, TextSink& out) {
  if (report.same()) return;
  for (const HeaderChange& change : report.header) out.write(fmt::format("H {}\n", header_change_text(change)));
  for (const FileDifference& d : report.differences) write(d, records, out);
  out.write(summary_line(report.summary));
}

void write_diff_names(const DiffReport& report, TextSink& out) {
  // Header changes have no id, so a report that differs only in its header writes nothing here.
  for (const FileDifference& d : report.differences) out.write(format_id(d.id) + "\n");
}

void write_diff_stat(const DiffReport& report, TextSink& out) {
  if (report.same()) return;
  // Rows by type name; the files of no parsed type last.
  constexpr std::string_view kOther = "(other)";
  std::map<std::string_view, std::array<std::uint64_t, kDiffClasses.size()>> rows;
  for (const FileDifference& d : report.differences) {
    const auto type = vennick::dat::record_type_of(d.id);
    // A new row starts with all counts at zero. The enum value serves as the column index, which
    // fits the headings because kDiffClasses lists the classes in enum order.
    ++rows[type ? record_type_name(*type) : kOther][static_cast<std::size_t>(d.kind)];
  }
  // Empty when only the header differs; the table is then left out, but the header and summary
  // lines still follow.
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
      // The map sorts by name and "(" comes before letters, so this row would otherwise lead the
      // table; it is skipped here and written after the loop.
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
