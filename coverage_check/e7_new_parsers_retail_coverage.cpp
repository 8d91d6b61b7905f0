// Checks every record parser of the registry (vennick/dat/record.hpp)
// against a real portal archive, by the record rules vdat verify shares
// (record_checks/), and reports how much of each record type was found and
// parsed.
//
// The archive is the one named by VENNICK_PORTAL_DAT, else dats/portal.dat of
// the source tree, else client_portal.dat in the per-developer directory of
// base archives fixed at build time. With none of them the case passes after
// one skip line. Every line goes to standard error.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "record_checks.hpp"
#include "vennick/dat/dat.hpp"

#ifndef VENNICK_BASE_DAT_DIR
#error "the build defines VENNICK_BASE_DAT_DIR"
#endif

namespace {

using vennick::dat::DatDatabase;
using vennick::dat::DatError;
using vennick::dat::Record;
using vennick::dat::RecordType;
using vennick::dat::RecordTypeInfo;
namespace checks = vennick::dat::checks;

struct CoverageRow {
  std::string label;
  bool present = false;
  std::optional<std::uint32_t> sample_id;
  bool parsed_ok = false;
};
using Report = std::vector<CoverageRow>;

using vennick::dat::RecordType;

/// The record types the check covers, in the order of its sections, with
/// their labels in the table. Its own list, not the registry: the check's
/// output stays the same when a record type is added.
struct Covered {
  RecordType type;
  std::string_view label;
};
constexpr Covered kCovered[] = {
    {RecordType::RenderTexture, "RenderTexture(0x15)"}, {RecordType::QualityFilter, "QualityFilter(0x0E01xxxx)"},
    {RecordType::TabooTable, "TabooTable(0x0E00001E)"}, {RecordType::NameFilterTable, "NameFilterTable(0x0E000020)"},
    {RecordType::BadData, "BadData(0x0E00001A)"},
};

template <typename... Args>
void line(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stderr, "{}\n", fmt::format(format, std::forward<Args>(args)...));
  std::fflush(stderr);
}

void append_absent(Report& report, std::string_view label) {
  report.push_back({std::string(label), false, std::nullopt, false});
}

void append_present(Report& report, std::string_view label, std::uint32_t sample_id) {
  report.push_back({std::string(label), true, sample_id, true});
}

bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

std::optional<std::filesystem::path> retail_portal_dat_path() {
  if (auto path = vennick::dat::get_portal_dat_path()) return path;
  std::filesystem::path fallback = std::filesystem::path(VENNICK_BASE_DAT_DIR) / "client_portal.dat";
  if (entry_exists(fallback)) return fallback;
  return std::nullopt;
}

/// The ids of the archive that hold records of `info`'s type, ascending.
std::vector<std::uint32_t> ids_of_type(const DatDatabase& db, const RecordTypeInfo& info) {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, entry] : db.files()) {  // in ascending id order
    if (info.holds(id)) ids.push_back(id);
  }
  return ids;
}

std::string debug_strings(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += vennick::dat::debug_quote(values[i]);
  }
  return out + "]";
}

/// The sample a section reads and how many records it stands for.
struct Sample {
  std::uint32_t id = 0;
  std::size_t count = 0;
  vennick::dat::Bytes bytes;
};

// A type spread over a range of ids is sampled by its smallest id. Returns
// nothing when the type is absent (recorded) or the case has failed.
std::optional<Sample> fetch_smallest(const DatDatabase& db, const RecordTypeInfo& info, std::string_view label,
                                     Report& report) {
  const auto ids = ids_of_type(db, info);
  if (ids.empty()) {
    line("{}: ABSENT from this DAT", info.name);
    append_absent(report, label);
    return std::nullopt;
  }
  auto bytes = db.get_file(ids.front());
  if (!bytes) {
    ADD_FAILURE() << "get " << info.name << " bytes: " << fmt::format("{:?}", bytes.error());
    return std::nullopt;
  }
  return Sample{ids.front(), ids.size(), std::move(*bytes)};
}

// A type kept under one id is read from it. Returns nothing when the id is
// absent (recorded) or the case has failed.
std::optional<Sample> fetch_fixed(const DatDatabase& db, const RecordTypeInfo& info, std::string_view label,
                                  std::uint32_t id, Report& report) {
  auto bytes = db.get_file(id);
  if (bytes) return Sample{id, 1, std::move(*bytes)};
  if (bytes.error().kind() == DatError::Kind::NotFound) {
    line("{}: ABSENT (0x{:08X} not in DAT)", info.name, id);
    append_absent(report, label);
    return std::nullopt;
  }
  ADD_FAILURE() << fmt::format("{} 0x{:08X} read error (not absence): {:?}", info.name, id, bytes.error());
  return std::nullopt;
}

/// Fails the case with a broken rule, in the form the rule takes: an
/// equality failure with both values, or the message alone.
struct FailureReporter {
  const std::string& message;
  void operator()(std::monostate) const { FAIL() << message; }
  template <typename T>
  void operator()(const checks::Equality<T>& values) const {
    ASSERT_EQ(values.actual, values.expected) << message;
    FAIL() << message;  // not reached: the rule found the values unequal
  }
};

void report_failure(const checks::RuleFailure& failure) {
  std::visit(FailureReporter{failure.message}, failure.compared);
}

// The section's line for a sample that passed its rules.
std::string summary(const Sample& sample, const vennick::dat::RenderTexture& r) {
  return fmt::format("RenderTexture: {} record(s); sample 0x{:08X} -> {} texture ref(s), unknown={}, unknown_byte={}",
                     sample.count, sample.id, r.textures.size(), r.unknown, r.unknown_byte);
}

std::string summary(const Sample& sample, const vennick::dat::QualityFilter& r) {
  return fmt::format("QualityFilter: {} record(s); sample 0x{:08X} -> int={}, bool={}, float={}, did={}, total={}",
                     sample.count, sample.id, r.int_stat_filter.size(), r.bool_stat_filter.size(),
                     r.float_stat_filter.size(), r.did_stat_filter.size(), checks::quality_filter_total(r).value_or(0));
}

std::string summary(const Sample& sample, const vennick::dat::TabooTable& r) {
  return fmt::format("TabooTable: present; 0x{:08X} -> {} entries, sample first pattern = Some({})", sample.id,
                     r.entries.size(),
                     vennick::dat::debug_quote(checks::taboo_table_sample(r)->banned_patterns.front()));
}

std::string summary(const Sample& sample, const vennick::dat::NameFilterTable& r) {
  return fmt::format("NameFilterTable: present; 0x{:08X} -> {} language(s) (english key=1), compound_groups={}",
                     sample.id, r.language_data.size(), debug_strings(r.language_data.at(1).compound_letter_groups));
}

std::string summary(const Sample& sample, const vennick::dat::BadData& r) {
  return fmt::format("BadData: present; 0x{:08X} -> {} bad-WCID entries (all value=1)", sample.id, r.bad.size());
}

/// A type the check does not cover has no line.
template <typename Record>
std::string summary(const Sample&, const Record&) {
  return {};
}

// One record type: find its sample, parse it, judge it by the shared record
// rules and write its line; the first broken rule fails the case.
void section(const DatDatabase& db, const Covered& covered, Report& report) {
  const RecordTypeInfo& info = vennick::dat::record_type_info(covered.type);
  const auto fixed_id = info.fixed_id();
  const auto sample = fixed_id ? fetch_fixed(db, info, covered.label, *fixed_id, report)
                               : fetch_smallest(db, info, covered.label, report);
  if (!sample) return;
  auto record = vennick::dat::parse_record(info.type, sample->bytes);
  if (!record) FAIL() << fmt::format("{} 0x{:08X} parse failed: {:?}", info.name, sample->id, record.error());
  if (const auto failure = checks::check_record(sample->id, *record)) return report_failure(*failure);
  line("{}", std::visit([&](const auto& r) { return summary(*sample, r); }, *record));
  append_present(report, covered.label, sample->id);
}

void write_table(const Report& report) {
  line("");
  line("=== E7 new-parser retail coverage (client_portal.dat) ===");
  line("  {:<28} {:<8} {:<12} parsed_ok", "type", "present", "sample_id");
  for (const CoverageRow& row : report) {
    const std::string sample = row.sample_id ? fmt::format("0x{:08X}", *row.sample_id) : std::string("-");
    line("  {:<28} {:<8} {:<12} {}", row.label, row.present, sample, row.parsed_ok);
  }
}

void verdict(const Report& report) {
  for (const Covered& covered : kCovered) {
    const auto row =
        std::find_if(report.begin(), report.end(), [&](const CoverageRow& r) { return r.label == covered.label; });
    if (row == report.end()) FAIL() << fmt::format("internal: report missing entry for {}", covered.label);
    if (!(row->present && row->parsed_ok)) {
      FAIL() << fmt::format(
          "{} expected present+parsed in retail client_portal.dat (present={}, parsed_ok={}) \u2014 DAT may be "
          "truncated or the well-known ID/enumeration regressed",
          covered.label, row->present, row->parsed_ok);
    }
  }
}

}  // namespace

TEST(e7_new_parsers_retail_coverage, e7_new_parsers_against_retail_portal_dat) {
  const auto path = retail_portal_dat_path();
  if (!path) {
    line("SKIP e7_new_parsers_against_retail_portal_dat: client_portal.dat not found");
    return;
  }
  auto db = DatDatabase::open(*path);
  if (!db) FAIL() << "open retail portal.dat: " << fmt::format("{:?}", db.error());

  Report report;
  // A failed assertion inside a section returns only from the section; the
  // case stops on it here, so nothing more is run or written.
  for (const Covered& covered : kCovered) {
    section(*db, covered, report);
    if (::testing::Test::HasFailure()) return;
  }
  write_table(report);
  verdict(report);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
