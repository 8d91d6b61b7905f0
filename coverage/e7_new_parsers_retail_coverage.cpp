// Checks the five newest record parsers against a real portal archive and
// reports how much of each record type was found and parsed.
//
// The archive is the one named by VENNICK_PORTAL_DAT, else dats/portal.dat of
// the source tree, else client_portal.dat in the per-developer directory of
// base archives fixed at build time. With none of them the case passes after
// one skip line. Every line goes to standard error.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vennick/dat/dat.hpp"

#ifndef VENNICK_BASE_DAT_DIR
#error "the build defines VENNICK_BASE_DAT_DIR"
#endif

namespace {

using vennick::dat::DatDatabase;
using vennick::dat::DatError;

// A row comes in two shapes only: absent, with no id and both flags false, or present and parsed,
// with an id and both flags true. A section that fails part way adds no row, so a row never says
// present but not parsed.
struct CoverageRow {
  std::string label;
  bool present = false;
  std::optional<std::uint32_t> sample_id;
  bool parsed_ok = false;
};
using Report = std::vector<CoverageRow>;

// The labels double as keys: a section stores one in its row and verdict looks the row up by exact
// text, so both sides must use the same constant.
constexpr std::string_view kRenderTextureLabel = "RenderTexture(0x15)";
constexpr std::string_view kQualityFilterLabel = "QualityFilter(0x0E01xxxx)";
constexpr std::string_view kTabooTableLabel = "TabooTable(0x0E00001E)";
constexpr std::string_view kNameFilterTableLabel = "NameFilterTable(0x0E000020)";
constexpr std::string_view kBadDataLabel = "BadData(0x0E00001A)";
// The list verdict walks. A label added here also needs a section that appends a row under it, or
// the lookup ends in the missing-entry failure.
constexpr std::string_view kLabels[] = {kRenderTextureLabel, kQualityFilterLabel, kTabooTableLabel,
                                        kNameFilterTableLabel, kBadDataLabel};

// These three ids share the top byte 0x0E with the QualityFilter range but have 0x0E00, not
// 0x0E01, in their upper half, so that section's mask leaves them out.
constexpr std::uint32_t kTabooTableId = 0x0E00001E;
constexpr std::uint32_t kNameFilterTableId = 0x0E000020;
constexpr std::uint32_t kBadDataId = 0x0E00001A;

// The text is formatted whole before it is printed, and flushed at once so that the lines written
// so far are out even if a later step ends the process.
template <typename... Args>
void line(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stderr, "{}\n", fmt::format(format, std::forward<Args>(args)...));
  std::fflush(stderr);
}

void append_absent(Report& report, std::string_view label) {
  report.push_back({std::string(label), false, std::nullopt, false});
}

// Sets parsed_ok as well as present, so it must be the last step of a section, after every check
// has passed.
void append_present(Report& report, std::string_view label, std::uint32_t sample_id) {
  report.push_back({std::string(label), true, sample_id, true});
}

// The error_code overload keeps a failed lookup from throwing; such a path counts as not there.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

// Only the fallback is tested for existence here. A path from get_portal_dat_path is handed on as
// it is, so if it cannot be opened the case fails at the open instead of being skipped.
std::optional<std::filesystem::path> retail_portal_dat_path() {
  if (auto path = vennick::dat::get_portal_dat_path()) return path;
  std::filesystem::path fallback = std::filesystem::path(VENNICK_BASE_DAT_DIR) / "client_portal.dat";
  if (entry_exists(fallback)) return fallback;
  return std::nullopt;
}

// Matches on the top byte of the id: 0x15000003 >> 24 is 0x15. The archive's ascending order is
// kept, so front() of a non-empty result is the smallest id.
std::vector<std::uint32_t> ids_with_prefix(const DatDatabase& db, std::uint8_t prefix) {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, entry] : db.files()) {  // in ascending id order
    if ((id >> 24) == prefix) ids.push_back(id);
  }
  return ids;
}

// The separator goes before each element but the first, so an empty list gives "[]" and a single
// element has no comma.
std::string debug_strings(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += vennick::dat::debug_quote(values[i]);
  }
  return out + "]";
}

// Fetches a record kept under a fixed id. Returns nothing when the id is
// absent (the caller records the absence) or when the case has failed.
std::optional<vennick::dat::Bytes> fetch_fixed(const DatDatabase& db, std::uint32_t id, std::string_view type_name,
                                               bool& absent) {
  // Both ways of returning nothing look alike to the caller, so this flag tells them apart. It is
  // cleared first, so a value left by the caller cannot be taken for absence.
  absent = false;
  auto bytes = db.get_file(id);
  if (bytes) return std::move(*bytes);
  if (bytes.error().kind() == DatError::Kind::NotFound) {
    absent = true;
    line("{}: ABSENT (0x{:08X} not in DAT)", type_name, id);
    return std::nullopt;
  }
  // FAIL() would not compile here, since it returns without a value; ADD_FAILURE records the
  // failure and lets the function return its own empty result.
  ADD_FAILURE() << fmt::format("{} 0x{:08X} read error (not absence): {:?}", type_name, id, bytes.error());
  return std::nullopt;
}

// Parses only the record with the smallest id; the others are counted but not read. Like the other
// sections it returns void, which FAIL and ASSERT_EQ need in order to leave the function.
void render_texture_section(const DatDatabase& db, Report& report) {
  const auto ids = ids_with_prefix(db, 0x15);
  if (ids.empty()) {
    line("RenderTexture: ABSENT from this DAT");
    append_absent(report, kRenderTextureLabel);
    return;
  }
  const std::uint32_t sample = ids.front();
  auto bytes = db.get_file(sample);
  if (!bytes) FAIL() << "get RenderTexture bytes: " << fmt::format("{:?}", bytes.error());
  auto record = vennick::dat::RenderTexture::unpack(*bytes);
  if (!record) FAIL() << fmt::format("RenderTexture 0x{:08X} parse failed: {:?}", sample, record.error());
  ASSERT_EQ(record->id, sample) << "RenderTexture self-id must match file id";
  // From 1 to 1023 references pass; 0 and 1024 both fail.
  const std::size_t n = record->textures.size();
  if (n == 0 || n >= 1024) FAIL() << fmt::format("RenderTexture 0x{:08X} texture ref count out of range: {}", sample, n);
  for (const std::uint32_t texture : record->textures) {
    // The top byte of a referenced id tells its kind: 0x06001234 gives 0x06 and passes, while
    // 0x08001234 gives 0x08 and fails the case.
    const std::uint32_t type = texture >> 24;
    if (type != 0x05 && type != 0x06 && type != 0x07) {
      FAIL() << fmt::format("RenderTexture 0x{:08X} references non-texture id 0x{:08X}", sample, texture);
    }
  }
  line("RenderTexture: {} record(s); sample 0x{:08X} -> {} texture ref(s), unknown={}, unknown_byte={}", ids.size(),
       sample, n, record->unknown, record->unknown_byte);
  append_present(report, kRenderTextureLabel, sample);
}

void quality_filter_section(const DatDatabase& db, Report& report) {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, entry] : db.files()) {
    // Compares the upper 16 bits, as the top byte alone would also take in the fixed-id tables:
    // 0x0E010003 masks to 0x0E010000 and is kept, 0x0E00001E masks to 0x0E000000 and is not.
    if ((id & 0xFFFF0000u) == 0x0E010000u) ids.push_back(id);  // in ascending id order
  }
  if (ids.empty()) {
    line("QualityFilter: ABSENT from this DAT");
    append_absent(report, kQualityFilterLabel);
    return;
  }
  const std::uint32_t sample = ids.front();
  auto bytes = db.get_file(sample);
  if (!bytes) FAIL() << "get QualityFilter bytes: " << fmt::format("{:?}", bytes.error());
  auto record = vennick::dat::QualityFilter::unpack(*bytes);
  if (!record) FAIL() << fmt::format("QualityFilter 0x{:08X} parse failed: {:?}", sample, record.error());
  ASSERT_EQ(record->id, sample) << "QualityFilter self-id must match file id";
  std::size_t total = 0;
  for (const vennick::dat::QualityFilter::NamedList& list : record->lists()) {
    // The builtin returns true when the sum does not fit and stores the wrapped value, which could
    // otherwise fall inside the range accepted below.
    if (__builtin_add_overflow(total, list.values.size(), &total)) {
      FAIL() << "arithmetic overflow while adding filter counts";
    }
  }
  // Totals from 1 to 99999 pass. Single lists may be empty as long as one of them has an entry.
  if (total == 0 || total >= 100000) {
    FAIL() << fmt::format("QualityFilter 0x{:08X} total filter entries out of range: {}", sample, total);
  }
  line("QualityFilter: {} record(s); sample 0x{:08X} -> int={}, bool={}, float={}, did={}, total={}", ids.size(), sample,
       record->int_stat_filter.size(), record->bool_stat_filter.size(), record->float_stat_filter.size(),
       record->did_stat_filter.size(), total);
  append_present(report, kQualityFilterLabel, sample);
}

void taboo_table_section(const DatDatabase& db, Report& report) {
  bool absent = false;
  auto bytes = fetch_fixed(db, kTabooTableId, "TabooTable", absent);
  // Absence must be tested before the bytes, which are empty in that case too; the other order
  // would leave without a row. When only the bytes are missing, fetch_fixed has already recorded a
  // failure.
  if (absent) return append_absent(report, kTabooTableLabel);
  if (!bytes) return;
  auto record = vennick::dat::TabooTable::unpack(*bytes);
  if (!record) FAIL() << fmt::format("TabooTable 0x{:08X} parse failed: {:?}", kTabooTableId, record.error());
  ASSERT_EQ(record->id, kTabooTableId) << "TabooTable self-id must match file id";
  if (record->entries.empty()) FAIL() << fmt::format("TabooTable 0x{:08X} has no entries", kTabooTableId);
  // Points into record->entries, so the record must outlive it unchanged. The loop takes the first
  // entry that has patterns, in the map's own iteration order.
  const vennick::dat::TabooTableEntry* sample = nullptr;
  for (const auto& [key, entry] : record->entries) {
    if (!entry.banned_patterns.empty()) {
      sample = &entry;
      break;
    }
  }
  if (sample == nullptr) FAIL() << "TabooTable has at least one entry with patterns";
  // Only the chosen entry's patterns are examined, not those of the whole table. That entry has at
  // least one pattern, which is what makes front() valid in the line below.
  for (const std::string& pattern : sample->banned_patterns) {
    if (pattern.empty()) FAIL() << fmt::format("TabooTable 0x{:08X} contains an empty banned pattern", kTabooTableId);
  }
  line("TabooTable: present; 0x{:08X} -> {} entries, sample first pattern = Some({})", kTabooTableId,
       record->entries.size(), vennick::dat::debug_quote(sample->banned_patterns.front()));
  append_present(report, kTabooTableLabel, kTabooTableId);
}

void name_filter_table_section(const DatDatabase& db, Report& report) {
  bool absent = false;
  auto bytes = fetch_fixed(db, kNameFilterTableId, "NameFilterTable", absent);
  if (absent) return append_absent(report, kNameFilterTableLabel);
  if (!bytes) return;
  auto record = vennick::dat::NameFilterTable::unpack(*bytes);
  if (!record) FAIL() << fmt::format("NameFilterTable 0x{:08X} parse failed: {:?}", kNameFilterTableId, record.error());
  ASSERT_EQ(record->id, kNameFilterTableId) << "NameFilterTable self-id must match file id";
  const std::size_t languages = record->language_data.size();
  // Together with the lookup of key 1 that follows, this means the sole language block is the one
  // under key 1.
  ASSERT_EQ(languages, 1u) << fmt::format("NameFilterTable 0x{:08X} expected exactly 1 language, got {}",
                                          kNameFilterTableId, languages);
  const auto english = record->language_data.find(1);
  if (english == record->language_data.end()) FAIL() << "NameFilterTable: english language key (1) must be present";
  const auto& block = english->second;
  // This and the next three assertions pin the limits to 2, 3, 4 and 5. Each is fatal, so only the
  // first mismatch is reported.
  ASSERT_EQ(block.maximum_same_characters_in_a_row, 2u)
      << fmt::format("NameFilterTable 0x{:08X}: MaximumSameCharactersInARow = {}, expected 2", kNameFilterTableId,
                     block.maximum_same_characters_in_a_row);
  ASSERT_EQ(block.maximum_vowels_in_a_row, 3u) << fmt::format(
      "NameFilterTable 0x{:08X}: MaximumVowelsInARow = {}, expected 3", kNameFilterTableId, block.maximum_vowels_in_a_row);
  ASSERT_EQ(block.first_n_characters_must_have_a_vowel, 4u)
      << fmt::format("NameFilterTable 0x{:08X}: FirstNCharactersMustHaveAVowel = {}, expected 4", kNameFilterTableId,
                     block.first_n_characters_must_have_a_vowel);
  ASSERT_EQ(block.vowel_containing_substring_length, 5u)
      << fmt::format("NameFilterTable 0x{:08X}: VowelContainingSubstringLength = {}, expected 5", kNameFilterTableId,
                     block.vowel_containing_substring_length);
  ASSERT_EQ(block.extra_allowed_characters, std::string())
      << fmt::format("NameFilterTable 0x{:08X}: ExtraAllowedCharacters = {}, expected empty", kNameFilterTableId,
                     vennick::dat::debug_quote(block.extra_allowed_characters));
  // Vector comparison is by position, so the same three groups in another order, such as "ch",
  // "th", "ph", also fail.
  const std::vector<std::string> expected_groups = {"th", "ch", "ph"};
  ASSERT_EQ(block.compound_letter_groups, expected_groups)
      << fmt::format("NameFilterTable 0x{:08X}: compound_letter_groups diverge from known retail", kNameFilterTableId);
  line("NameFilterTable: present; 0x{:08X} -> {} language(s) (english key=1), compound_groups={}", kNameFilterTableId,
       languages, debug_strings(block.compound_letter_groups));
  append_present(report, kNameFilterTableLabel, kNameFilterTableId);
}

void bad_data_section(const DatDatabase& db, Report& report) {
  bool absent = false;
  auto bytes = fetch_fixed(db, kBadDataId, "BadData", absent);
  if (absent) return append_absent(report, kBadDataLabel);
  if (!bytes) return;
  auto record = vennick::dat::BadData::unpack(*bytes);
  if (!record) FAIL() << fmt::format("BadData 0x{:08X} parse failed: {:?}", kBadDataId, record.error());
  ASSERT_EQ(record->id, kBadDataId) << "BadData self-id must match file id";
  if (record->bad.empty()) FAIL() << fmt::format("BadData 0x{:08X} has no entries", kBadDataId);
  // Goes through every entry, unlike the sampled taboo check, so the "all value=1" in the summary
  // line holds when it is written.
  for (const auto& [key, value] : record->bad) {
    if (value != 1) FAIL() << fmt::format("BadData 0x{:08X} has a value != 1 (expected bool flag)", kBadDataId);
  }
  line("BadData: present; 0x{:08X} -> {} bad-WCID entries (all value=1)", kBadDataId, record->bad.size());
  append_present(report, kBadDataLabel, kBadDataId);
}

// Header and rows must keep the same column widths, 28, 8 and 12, to stay aligned. A row without
// an id shows "-".
void write_table(const Report& report) {
  line("");
  line("=== E7 new-parser retail coverage (client_portal.dat) ===");
  line("  {:<28} {:<8} {:<12} parsed_ok", "type", "present", "sample_id");
  for (const CoverageRow& row : report) {
    const std::string sample = row.sample_id ? fmt::format("0x{:08X}", *row.sample_id) : std::string("-");
    line("  {:<28} {:<8} {:<12} {}", row.label, row.present, sample, row.parsed_ok);
  }
}

// This is where absence becomes a failure: a section only records it and goes on. The first label
// that falls short ends the check, so later ones are not reported.
void verdict(const Report& report) {
  for (const std::string_view label : kLabels) {
    const auto row = std::find_if(report.begin(), report.end(), [&](const CoverageRow& r) { return r.label == label; });
    // A failing section ends the case before this point, so a missing row means that kLabels and
    // the sections no longer agree.
    if (row == report.end()) FAIL() << fmt::format("internal: report missing entry for {}", label);
    if (!(row->present && row->parsed_ok)) {
      FAIL() << fmt::format(
          "{} expected present+parsed in retail client_portal.dat (present={}, parsed_ok={}) \u2014 DAT may be "
          "truncated or the well-known ID/enumeration regressed",
          label, row->present, row->parsed_ok);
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
  using Section = void (*)(const DatDatabase&, Report&);
  // The order here is the order of the rows in the table.
  for (const Section section : {render_texture_section, quality_filter_section, taboo_table_section,
                                name_filter_table_section, bad_data_section}) {
    section(*db, report);
    // HasFailure also counts non-fatal failures, so a read error recorded through ADD_FAILURE in
    // fetch_fixed stops the case too.
    if (::testing::Test::HasFailure()) return;
  }
  // Written before the verdict so that the table is still shown when an absent type then fails the
  // case.
  write_table(report);
  verdict(report);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The result is non-zero when a test failed, which makes it the exit status of the program.
  return RUN_ALL_TESTS();
}
