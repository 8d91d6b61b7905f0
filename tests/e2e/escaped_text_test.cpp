// End-to-end tests of the coverage check on records whose strings hold
// control and invisible format characters: the check's lines show them as
// escapes, exactly, and no such character reaches its standard error raw.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "check_process.hpp"
#include "coverage_archive.hpp"
#include "expected_report.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat::e2e {
namespace {

using testing::append_dotnet_string_bytes;
using testing::append_le_u16;
using testing::append_le_u32;

/// A TabooTable of one entry whose patterns are stored as the raw bytes
/// given: without a byte-order mark they read as windows-1252, where 0x81
/// and 0x9D have no character and decode to the C1 controls U+0081, U+009D.
Bytes taboo_table_with_raw_patterns(const std::vector<std::string>& patterns) {
  Bytes out;
  append_le_u32(out, kTabooTableId);
  out.push_back(0x01);
  out.push_back(0x01);    // one entry
  append_le_u32(out, 1);  // its key
  append_le_u32(out, 0);
  append_le_u16(out, 0);
  append_le_u32(out, static_cast<std::uint32_t>(patterns.size()));
  for (const std::string& pattern : patterns) {
    append_dotnet_string_bytes(out, ByteSpan(reinterpret_cast<const std::uint8_t*>(pattern.data()), pattern.size()));
  }
  return out;
}

/// True when the UTF-8 text holds a C0 control other than line feed, DEL, a
/// C1 control, or one of the format characters these tests plant.
bool holds_raw_control_or_format(std::string_view text) {
  for (const std::string_view planted :
       {"\xC2\x81", "\xC2\x9B", "\xC2\x9D", "\xE2\x80\x8B", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xEF\xBB\xBF"}) {
    if (text.find(planted) != std::string_view::npos) return true;
  }
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n') || byte == 0x7F) return true;
  }
  return false;
}

struct EscapeCase {
  const char* name;
  Edit edit;
  std::vector<std::string> err_lines;
  std::string failure;  ///< the one failure's message; empty when the check passes
};
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class CoverageCheckEscapesText : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(CoverageCheckEscapesText, LinesShowEscapesAndNoRawCharacter) {
  ArchiveFiles files = valid_archive_files();
  GetParam().edit(files);
  const ProcessResult run = run_on(build_archive(files));
  ASSERT_TRUE(run.exited && !run.timed_out) << run.err;
  EXPECT_EQ(split_lines(run.err), GetParam().err_lines);
  EXPECT_FALSE(holds_raw_control_or_format(run.err)) << run.err;
  const GtestReport report = parse_gtest_output(run.out);
  if (GetParam().failure.empty()) {
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(report.failures.size(), 0u) << run.out;
  } else {
    EXPECT_EQ(run.exit_status, 1);
    ASSERT_EQ(report.failures.size(), 1u) << run.out;
    // GoogleTest prints the compared values above the message in its own
    // way; the message is the check's text.
    EXPECT_THAT(report.failures.front().message, ::testing::EndsWith("\n" + GetParam().failure));
  }
}

std::vector<std::string> passing_report_with_taboo_line(std::string line) {
  return full_report(present_lines_with(kTabooTable, std::move(line)), {true, true, true, true, true});
}

INSTANTIATE_TEST_SUITE_P(
    Strings, CoverageCheckEscapesText,
    ::testing::Values(
        EscapeCase{"TabooPatternOfWindows1252C1Controls",
                   [](ArchiveFiles& files) {
                     files[kTabooTableId] = taboo_table_with_raw_patterns({"\x81\x9D", "x"});
                   },
                   passing_report_with_taboo_line(
                       R"(TabooTable: present; 0x0E00001E -> 1 entries, sample first pattern = Some("\u{81}\u{9d}"))"),
                   ""},
        EscapeCase{"TabooPatternOfControlSequenceAndOverride", edit_taboo_table([](TabooTable& table) {
                     table.entries.clear();
                     table.entries[1] = TabooTableEntry{0,
                                                        0,
                                                        {"a\xC2\x9B"
                                                         "2J\xE2\x80\xAE"
                                                         "cba\xE2\x80\x8B"}};
                   }),
                   passing_report_with_taboo_line(R"(TabooTable: present; 0x0E00001E -> 1 entries, sample first )"
                                                  R"(pattern = Some("a\u{9b}2J\u{202e}cba\u{200b}"))"),
                   ""},
        EscapeCase{"NameFilterExtraCharacters", edit_english([](NameFilterLanguageData& b) {
                     b.extra_allowed_characters = "\xC2\x81\xE2\x81\xA6\xEF\xBB\xBF-";
                   }),
                   lines_before(kNameFilterTable),
                   R"(NameFilterTable 0x0E000020: ExtraAllowedCharacters = "\u{81}\u{2066}\u{feff}-", expected empty)"},
        EscapeCase{"NameFilterLetterGroupsWithFormatCharacters", edit_english([](NameFilterLanguageData& b) {
                     b.compound_letter_groups = {"t\xE2\x80\x8Bh", "c\xC2\x9Bh", "ph"};
                   }),
                   lines_before(kNameFilterTable),
                   "NameFilterTable 0x0E000020: compound_letter_groups diverge from known retail"}),
    CaseName());

}  // namespace
}  // namespace vennick::dat::e2e
