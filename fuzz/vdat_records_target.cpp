// Fuzz target: vdat's own input surfaces, the code that turns a record the
// archive holds into what a person or a script reads. The first byte picks
// the mode:
//
//   top bit clear  a record type (the byte modulo the number of types, so
//                  that a type added later takes inputs of its own and
//                  none of the ids'); then a 2-byte little-endian length,
//                  that many bytes of an old record and the rest as the new
//                  one. Each side that parses is printed as text and JSON
//                  and judged by the shared record checks; the two are
//                  compared as `vdat diff --records` does and the
//                  comparison printed as text, JSON and HTML (with the
//                  first 16 bytes of each side as the header's
//                  version_string).
//   top bit set    the rest is the text of an id and of an id prefix, as
//                  typed on the command line.
//
// Properties: nothing crashes; what is printed holds as printed_output.hpp
// says; a record compared with itself shows no change, and two records show
// changes exactly when they differ; a parsed id prints and parses back to
// itself.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/id_syntax.hpp"
#include "diff/diff_html.hpp"
#include "diff/diff_json.hpp"
#include "diff/diff_records.hpp"
#include "diff/diff_text.hpp"
#include "fuzz_check.hpp"
#include "printed_output.hpp"
#include "vennick/dat/record.hpp"

namespace vennick::dat::fuzz {
namespace {

std::array<std::uint8_t, 16> version_string_of(ByteSpan bytes) {
  std::array<std::uint8_t, 16> version{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), version.size()), version.begin());
  return version;
}

void check_comparison(RecordType type, ByteSpan old_bytes, ByteSpan new_bytes) {
  const auto old_record = parse_record(type, old_bytes);
  const auto new_record = parse_record(type, new_bytes);
  if (old_record) check_printing(*old_record);
  if (new_record) check_printing(*new_record);

  const vdat::RecordComparison comparison = vdat::compare_records(type, old_bytes, new_bytes);
  require(comparison.old_parse_error.has_value() != old_record.has_value(),
          "the old side fails where it fails to parse");
  require(comparison.new_parse_error.has_value() != new_record.has_value(),
          "the new side fails where it fails to parse");
  if (old_record) require(vdat::record_changes(*old_record, *old_record).empty(), "a record equals itself");
  if (old_record && new_record) {
    require(comparison.changes.empty() == (*old_record == *new_record),
            "changes are found exactly when records differ");
  }

  vdat::DiffReport report;
  vdat::FileDifference difference;
  difference.id = 0x0E00001E;
  difference.kind = vdat::DiffClass::Changed;
  difference.old_size = old_bytes.size();
  difference.new_size = new_bytes.size();
  difference.record_type = type;
  report.differences.push_back(difference);
  report.summary.counts[static_cast<std::size_t>(vdat::DiffClass::Changed)] = 1;
  vdat::HeaderChange version;
  version.name = "version_string";
  version.old_bytes = version_string_of(old_bytes);
  version.new_bytes = version_string_of(new_bytes);
  report.header.push_back(version);
  const vdat::RecordSource records = [&](const vdat::FileDifference&) { return comparison; };

  vdat::StringSink text;
  vdat::write_diff_text(report, records, text);
  require_printable(text.text(), "a comparison's text is printable");
  vdat::StringSink json;
  vdat::write_diff_json(report, "old.dat", "new.dat", records, json);
  require_json(json.text(), true, "a comparison's JSON parses, in nlohmann's layout");
  require_printable(vdat::diff_to_html(report, "old.dat", "new.dat", records), "a comparison's page is printable");
}

void check_id_syntax(std::string_view text) {
  if (const auto id = vdat::parse_id(text)) {
    const auto again = vdat::parse_id(vdat::format_id(*id));
    require(again && *again == *id, "a printed id parses back to itself");
  } else {
    require(!id.error().empty(), "a refused id says why");
    require_printable(id.error(), "a refused id's message is printable");
  }
  if (const auto prefix = vdat::parse_prefix(text)) {
    require(prefix->shift == 24 || prefix->shift == 16, "a prefix is one byte or two");
    require(prefix->value >> (32 - prefix->shift) == 0, "a prefix holds no more bits than its digits");
    require(prefix->matches(prefix->value << prefix->shift), "a prefix matches the ids it starts");
  } else {
    require(!prefix.error().empty(), "a refused prefix says why");
    require_printable(prefix.error(), "a refused prefix's message is printable");
  }
}

}  // namespace
}  // namespace vennick::dat::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vennick::dat;
  if (size == 0) return 0;
  const ByteSpan rest(data + 1, size - 1);
  if ((data[0] & 0x80) != 0) {
    fuzz::check_id_syntax(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
    return 0;
  }
  if (rest.size() < 2) return 0;
  const std::size_t old_size = std::min(std::size_t{rest[0]} | std::size_t{rest[1]} << 8, rest.size() - 2);
  const ByteSpan records = rest.subspan(2);
  const auto type = static_cast<RecordType>((data[0] & 0x7F) % kRecordTypes.size());
  fuzz::check_comparison(type, records.first(old_size), records.subspan(old_size));
  return 0;
}
