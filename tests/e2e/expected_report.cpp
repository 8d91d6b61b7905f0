/*
 * Builds the expected output of a check run from the constant lines in the header and compares a
 * finished run with it. The builders start from the valid lines and replace, cut or extend them,
 * and expect_run joins the result into one text for comparison. run_on supplies the other side by
 * putting an image on disk and running the check there.
 */
#include "expected_report.hpp"

#include <filesystem>
#include <utility>

#include "support/temp_dir.hpp"

namespace vennick::dat::e2e {

std::string verdict_message(Section section) {
  // "\xE2\x80\x94" is U+2014 EM DASH in UTF-8.
  return kLabels[section] +
         " expected present+parsed in retail client_portal.dat (present=false, parsed_ok=false) "
         "\xE2\x80\x94 DAT may be truncated or the well-known ID/enumeration regressed";
}

std::vector<std::string> full_report(const SectionLines& lines, const std::array<bool, kSectionCount>& present) {
  std::vector<std::string> out(lines.begin(), lines.end());
  out.insert(out.end(), {"", kBanner, kTableHeader});
  // Each row is chosen on its own flag, independently of the section lines passed in, so callers
  // must keep the two in agreement.
  for (std::size_t s = 0; s < kSectionCount; ++s) out.push_back(present[s] ? kPresentRows[s] : kAbsentRows[s]);
  return out;
}

std::vector<std::string> lines_before(Section section) {
  // The section's number serves as a count: kTabooTable is 2, so the first two lines are returned,
  // and kRenderTexture gives an empty list.
  return {kPresentLines.begin(), kPresentLines.begin() + static_cast<std::ptrdiff_t>(section)};
}

SectionLines present_lines_with(Section section, std::string line) {
  SectionLines lines = kPresentLines;
  lines[section] = std::move(line);
  return lines;
}

ReportedFailure plain(std::string message) { return {ReportedFailure::Form::Plain, {}, std::move(message)}; }

ReportedFailure equality(std::string actual, std::string expected, std::string message) {
  return {ReportedFailure::Form::Equality, {std::move(actual), std::move(expected)}, std::move(message)};
}

std::string decimal(std::uint32_t value) { return std::to_string(value); }

namespace {

std::string with_line_feeds(const std::vector<std::string>& lines) {
  std::string out;
  // Ends every line with a feed, the last one too, and turns an empty list into empty text.
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace

void expect_run(const ProcessResult& run, const ExpectedRun& expected) {
  // Timeout and signal come first, because output and exit status mean little for a run that did
  // not end by itself. A failed ASSERT leaves only this function, not the calling test.
  ASSERT_FALSE(run.timed_out) << "the check hung";
  ASSERT_TRUE(run.exited) << "the check ended by signal " << run.signal << "\nstandard error:\n" << run.err;
  EXPECT_EQ(run.err, with_line_feeds(expected.err_lines));
  const GtestReport report = parse_gtest_output(run.out);
  EXPECT_EQ(report.foreign_lines, std::vector<std::string>{}) << "the case wrote to standard output";
  if (expected.failure) {
    EXPECT_EQ(run.exit_status, 1);
    // Guards the call to front() below, which is undefined on an empty vector.
    ASSERT_EQ(report.failures.size(), 1u) << run.out;
    EXPECT_EQ(report.failures.front(), *expected.failure) << run.out;
  } else {
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(report.failures.size(), 0u) << run.out;
  }
}

ProcessResult run_on(const testing::ArchiveImage& image) {
  testing::TempDir dir;
  const std::filesystem::path path = dir.write_file("portal.dat", image.bytes);
  // The result is complete before dir is destroyed, so the file outlives the run.
  return run_check({path.string()});
}

}  // namespace vennick::dat::e2e
