#pragma once
/// What the coverage check writes, spelled out for the end-to-end cases, and
/// the one comparison they all make: standard error line for line, the one
/// failure GoogleTest reports (or none) and the exit status.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check_process.hpp"
#include "coverage_archive.hpp"
#include "writer/archive_writer.hpp"

namespace vennick::dat::e2e {

using SectionLines = std::array<std::string, kSectionCount>;

/// The section lines for the valid archive of coverage_archive.hpp.
inline const SectionLines kPresentLines = {
    "RenderTexture: 2 record(s); sample 0x15000001 -> 3 texture ref(s), unknown=-1, unknown_byte=255",
    "QualityFilter: 2 record(s); sample 0x0E010002 -> int=3, bool=2, float=1, did=4, total=15",
    "TabooTable: present; 0x0E00001E -> 2 entries, sample first pattern = Some(\"abc\")",
    "NameFilterTable: present; 0x0E000020 -> 1 language(s) (english key=1), compound_groups=[\"th\", \"ch\", \"ph\"]",
    "BadData: present; 0x0E00001A -> 3 bad-WCID entries (all value=1)",
};
inline const SectionLines kAbsentLines = {
    "RenderTexture: ABSENT from this DAT",        "QualityFilter: ABSENT from this DAT",
    "TabooTable: ABSENT (0x0E00001E not in DAT)", "NameFilterTable: ABSENT (0x0E000020 not in DAT)",
    "BadData: ABSENT (0x0E00001A not in DAT)",
};
// Two spaces, the label in 28 columns, a space, present in 8, a space, the
// sample in 12, a space, parsed_ok.
inline const std::string kTableHeader = "  type                         present  sample_id    parsed_ok";
inline const SectionLines kPresentRows = {
    "  RenderTexture(0x15)          true     0x15000001   true",
    "  QualityFilter(0x0E01xxxx)    true     0x0E010002   true",
    "  TabooTable(0x0E00001E)       true     0x0E00001E   true",
    "  NameFilterTable(0x0E000020)  true     0x0E000020   true",
    "  BadData(0x0E00001A)          true     0x0E00001A   true",
};
inline const SectionLines kAbsentRows = {
    "  RenderTexture(0x15)          false    -            false",
    "  QualityFilter(0x0E01xxxx)    false    -            false",
    "  TabooTable(0x0E00001E)       false    -            false",
    "  NameFilterTable(0x0E000020)  false    -            false",
    "  BadData(0x0E00001A)          false    -            false",
};
inline const SectionLines kLabels = {
    "RenderTexture(0x15)",         "QualityFilter(0x0E01xxxx)", "TabooTable(0x0E00001E)",
    "NameFilterTable(0x0E000020)", "BadData(0x0E00001A)",
};
inline const std::string kBanner = "=== E7 new-parser retail coverage (client_portal.dat) ===";
inline const std::string kSkipLine = "SKIP e7_new_parsers_against_retail_portal_dat: client_portal.dat not found";
/// The debug form of a read past the end of the archive file.
inline const std::string kEndOfFile = "Io(Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })";

/// The verdict for an absent record type.
std::string verdict_message(Section section);

/// Section lines, the blank line, the banner and the table.
std::vector<std::string> full_report(const SectionLines& lines, const std::array<bool, kSectionCount>& present);

/// The valid lines of the sections that run before `section`.
std::vector<std::string> lines_before(Section section);

/// The valid lines with the one of `section` replaced.
SectionLines present_lines_with(Section section, std::string line);

ReportedFailure plain(std::string message);
ReportedFailure equality(std::string actual, std::string expected, std::string message);
/// How GoogleTest prints a 32-bit id in an equality failure.
std::string decimal(std::uint32_t value);

struct ExpectedRun {
  std::vector<std::string> err_lines;
  std::optional<ReportedFailure> failure;  ///< none: the case passes
};

/// Runs without a timeout or signal, standard error exactly the lines, no
/// line of the case's own on standard output, the failure or none, and the
/// exit status that goes with it.
void expect_run(const ProcessResult& run, const ExpectedRun& expected);

/// Writes the image to a temporary file and runs the check on it.
ProcessResult run_on(const testing::ArchiveImage& image);

/// Names the instance of a parameterised test after its case's `name`.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
    return param_info.param.name;
  }
};

}  // namespace vennick::dat::e2e
