// End-to-end tests of the coverage check: each case writes an archive with
// the archive writer, runs the real executable on it as a user would,
// and compares its standard error line for line, the failure GoogleTest
// reports on standard output, and the exit status. This file: archives the
// check passes on, archives without some record types, where the archive is
// looked for, and the command line.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "check_process.hpp"
#include "coverage_archive.hpp"
#include "expected_report.hpp"
#include "support/temp_dir.hpp"
#include "vennick/dat/portal_path.hpp"

namespace vennick::dat::e2e {
namespace {

using vennick::dat::testing::TempDir;

// ---- Archives on which the check passes ---------------------------------------

struct PassingCase {
  // Used twice: CaseName makes it part of the test's name, and PrintTo prints it when the case
  // fails.
  const char* name;
  // Changes the valid record files before the archive is built from them, so the archive is laid
  // out around the edited bytes.
  Edit edit;
  // The five section lines expected on standard error. The rest of the report is the same for all
  // these cases.
  SectionLines lines;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// PassingCase. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const PassingCase& c, std::ostream* os) { *os << c.name; }

class CoverageCheckPasses : public ::testing::TestWithParam<PassingCase> {};

TEST_P(CoverageCheckPasses, WritesEveryLineAndTheFullTable) {
  ArchiveFiles files = valid_archive_files();
  GetParam().edit(files);
  // The edits change what records hold, not which types are present, so all five table rows stay
  // "true". The empty second member means no failure is expected, and expect_run then also demands
  // exit status 0.
  expect_run(run_on(build_archive(files)), {full_report(GetParam().lines, {true, true, true, true, true}), {}});
}

// The two bound cases pin the largest counts tried here that still pass, 1023 textures and 99999
// filter entries.
INSTANTIATE_TEST_SUITE_P(
    Archives, CoverageCheckPasses,
    ::testing::Values(PassingCase{"AllFiveValid", no_edit, kPresentLines},
                      PassingCase{"OneTexture",
                                  edit_render_texture([](RenderTexture& r) { r.textures = {0x06000010}; }),
                                  present_lines_with(kRenderTexture,
                                                     "RenderTexture: 2 record(s); sample 0x15000001 -> 1 texture "
                                                     "ref(s), unknown=-1, unknown_byte=255")},
                      PassingCase{"TexturesAtTheBound1023",
                                  edit_render_texture([](RenderTexture& r) { r.textures.assign(1023, 0x07000003); }),
                                  present_lines_with(kRenderTexture,
                                                     "RenderTexture: 2 record(s); sample 0x15000001 -> 1023 "
                                                     "texture ref(s), unknown=-1, unknown_byte=255")},
                      // Only the smallest id is fetched, so a broken record behind it goes unnoticed.
                      PassingCase{"UnsampledRenderTextureIsNotRead",
                                  [](ArchiveFiles& files) { files[kRenderTextureOther] = {0x01}; }, kPresentLines},
                      PassingCase{"FilterTotalAtTheBound99999", edit_quality_filter([](QualityFilter& q) {
                                    // Starting from an empty filter drops the entries of the valid
                                    // record, so the total is exactly the 99999 int entries. The
                                    // reset clears the id as well, which is why it is set again on
                                    // the next line.
                                    q = QualityFilter{};
                                    q.id = kQualityFilterSample;
                                    q.int_stat_filter.assign(99999, 7);
                                  }),
                                  present_lines_with(kQualityFilter,
                                                     "QualityFilter: 2 record(s); sample 0x0E010002 -> int=99999, "
                                                     "bool=0, float=0, did=0, total=99999")},
                      PassingCase{"FilterEntriesOnlyInSkills", edit_quality_filter([](QualityFilter& q) {
                                    q = QualityFilter{};
                                    q.id = kQualityFilterSample;
                                    // The line prints separate counts for int, bool, float and did
                                    // only, so skill entries show up in the total alone: 0 + 0 + 0
                                    // + 0 and 3 skills give total=3. The valid record shows the
                                    // same gap, with 3 + 2 + 1 + 4 = 10 against total=15.
                                    q.skill_stat_filter = {1, 2, 3};
                                  }),
                                  present_lines_with(kQualityFilter,
                                                     "QualityFilter: 2 record(s); sample 0x0E010002 -> int=0, "
                                                     "bool=0, float=0, did=0, total=3")},
                      PassingCase{"PatternWithQuoteAndBackslash", edit_taboo_table([](TabooTable& table) {
                                    // Clearing first makes key 7 the only entry, so its pattern is
                                    // the one sampled. The pattern a"b\c must come out with both
                                    // the quote and the backslash escaped.
                                    table.entries.clear();
                                    table.entries[7] = TabooTableEntry{0, 0, {"a\"b\\c"}};
                                  }),
                                  present_lines_with(kTabooTable,
                                                     "TabooTable: present; 0x0E00001E -> 1 entries, sample first "
                                                     "pattern = Some(\"a\\\"b\\\\c\")")}),
    CaseName());

// ---- Archives without some record types ----------------------------------------

struct AbsentCase {
  const char* name;
  // The order in this list has no effect on the verdict. TabooTableAndBadData names BadData first
  // to show that.
  std::vector<Section> absent;
};
void PrintTo(const AbsentCase& c, std::ostream* os) { *os << c.name; }

class CoverageCheckAbsent : public ::testing::TestWithParam<AbsentCase> {};

// Every section still runs and the table is written; the verdict then names
// the first absent type in table order.
TEST_P(CoverageCheckAbsent, ReportsAbsenceThenFailsOnTheFirstAbsentType) {
  // Three things are kept in step for each absent type: its files leave the archive, its section
  // line becomes the ABSENT line, and its table row turns false.
  ArchiveFiles files = valid_archive_files();
  SectionLines lines = kPresentLines;
  std::array<bool, kSectionCount> present = {true, true, true, true, true};
  for (Section s : GetParam().absent) {
    remove_section(files, s);
    lines[s] = kAbsentLines[s];
    present[s] = false;
  }
  // This start value is overwritten as soon as one type is absent, which holds for each case
  // below.
  Section first = kBadData;
  // Walks down from the last section, so the final assignment is the lowest absent index. With
  // BadData (4) and TabooTable (2) absent, first becomes BadData and then TabooTable. The test
  // before the decrement lets the unsigned counter reach 0 without wrapping.
  for (std::size_t s = kSectionCount; s-- > 0;) {
    if (!present[s]) first = static_cast<Section>(s);
  }
  // The full report is expected together with a failure: absence must not cut the output short.
  expect_run(run_on(build_archive(files)), {full_report(lines, present), plain(verdict_message(first))});
}

INSTANTIATE_TEST_SUITE_P(
    Archives, CoverageCheckAbsent,
    ::testing::Values(AbsentCase{"RenderTexture", {kRenderTexture}}, AbsentCase{"QualityFilter", {kQualityFilter}},
                      AbsentCase{"TabooTable", {kTabooTable}}, AbsentCase{"NameFilterTable", {kNameFilterTable}},
                      AbsentCase{"BadData", {kBadData}}, AbsentCase{"TabooTableAndBadData", {kBadData, kTabooTable}},
                      AbsentCase{"AllFive", {kRenderTexture, kQualityFilter, kTabooTable, kNameFilterTable, kBadData}}),
    CaseName());

// ---- Where the archive is looked for ------------------------------------------------

/// The skip line can only appear when neither the default archive of the
/// source tree nor the fallback in the base-archive directory exists.
bool another_archive_exists() {
  // Selects the non-throwing overloads of exists, which return false on an error, so an unreadable
  // location counts as having no archive.
  std::error_code ignored;
  const std::filesystem::path default_path = vennick::dat::package_directory() / "../../" / "dats/portal.dat";
  const std::filesystem::path fallback = std::filesystem::path(VENNICK_BASE_DAT_DIR) / "client_portal.dat";
  return std::filesystem::exists(default_path, ignored) || std::filesystem::exists(fallback, ignored);
}

TEST(CoverageCheckLocation, WithoutAnArchiveWritesOnlyTheSkipLineAndPasses) {
  // GTEST_SKIP returns from the test, so nothing below runs on a machine where the check would
  // find another archive.
  if (another_archive_exists()) GTEST_SKIP() << "dats/portal.dat or the fallback client_portal.dat exists";
  TempDir dir;
  // Unset, set but empty, and set to a path that does not exist must all lead to the same skip
  // line.
  const std::optional<std::string> variants[] = {std::nullopt, "", dir.file("missing.dat").string()};
  for (const auto& value : variants) {
    // The comparison happens inside expect_run, so its failures would not show which of the three
    // values was in use without this trace.
    SCOPED_TRACE(value ? "VENNICK_PORTAL_DAT=\"" + *value + "\"" : std::string("VENNICK_PORTAL_DAT unset"));
    expect_run(run_check({value}), {{kSkipLine}, {}});
  }
}

TEST(CoverageCheckLocation, DirectoryIsTakenAsTheArchiveAndFailsToOpen) {
  TempDir dir;
  // A directory does exist, so the skip line must not appear. Code and message are taken from
  // EISDIR and strerror, so the expected text follows the platform's own number and wording.
  expect_run(run_check({dir.path().string()}),
             {{},
              plain(fmt::format("open retail portal.dat: PathError {{ path: \"{}\", source: Os {{ code: {}, "
                                "message: \"{}\" }} }}",
                                dir.path().string(), EISDIR, std::strerror(EISDIR)))});
}

// A socket exists as a file but cannot be opened: the open itself fails.
TEST(CoverageCheckLocation, EntryThatCannotBeOpenedFailsWithPathError) {
  TempDir dir;
  const std::filesystem::path socket_path = dir.file("portal.sock");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = socket_path.string();
  // The strict comparison leaves one byte for the terminating null, which the copy below includes
  // through its + 1.
  ASSERT_LT(text.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  // Binding is what creates the directory entry. The entry stays after the descriptor is closed,
  // so the path still names a socket when the check runs.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ::close(fd);

  // Opening a socket by its path fails with ENXIO on Linux, unlike the directory above, which
  // gives EISDIR.
  expect_run(run_check({text}),
             {{},
              plain(fmt::format("open retail portal.dat: PathError {{ path: \"{}\", source: Os {{ code: {}, message: "
                                "\"{}\" }} }}",
                                text, ENXIO, std::strerror(ENXIO)))});
}

// ---- GoogleTest owns the command line -------------------------------------------------

class CoverageCheckCommandLine : public ::testing::Test {
 protected:
  // Each test gets its own valid archive, so silence from the executable cannot be put down to an
  // archive it failed to find.
  void SetUp() override { archive_ = dir_.write_file("portal.dat", build_archive(valid_archive_files()).bytes); }

  // A member rather than a local of SetUp, so the directory object lives until the test body has
  // finished with archive_.
  TempDir dir_;
  std::filesystem::path archive_;
};

TEST_F(CoverageCheckCommandLine, ListsExactlyTheOneCase) {
  // Calls run_process directly because the executable needs an argument here. Listing must not run
  // the case, so standard error stays empty although the archive is valid.
  const ProcessResult run = run_process(VENNICK_CHECK_EXECUTABLE, {"--gtest_list_tests"}, {archive_.string()});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exit_status, 0);
  // GoogleTest's listing format: the suite name with a dot, then each test indented by two spaces.
  // A second test in the executable would break this equality.
  EXPECT_EQ(run.out, "e7_new_parsers_retail_coverage.\n  e7_new_parsers_against_retail_portal_dat\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(CoverageCheckCommandLine, FilteredOutCaseWritesNothing) {
  // The leading minus makes the pattern an exclusion, and the star matches every test, so none is
  // run. GoogleTest still exits with 0, as expect_run requires when no failure is given.
  const ProcessResult run = run_process(VENNICK_CHECK_EXECUTABLE, {"--gtest_filter=-*"}, {archive_.string()});
  expect_run(run, {{}, {}});
}

}  // namespace
}  // namespace vennick::dat::e2e
