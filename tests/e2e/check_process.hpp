#pragma once
/// Runs the coverage check executable as a user would, in a child process,
/// and takes apart what it wrote: its standard error, and GoogleTest's report
/// on its standard output.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vennick::dat::e2e {

/// How the check sees VENNICK_PORTAL_DAT.
struct PortalDatVariable {
  std::optional<std::string> value;  ///< nullopt: the variable is unset
};

struct ProcessResult {
  bool exited = false;  ///< ended through exit(), not a signal
  int exit_status = -1;
  int signal = 0;
  bool timed_out = false;  ///< killed by the hang guard
  std::string out;         ///< standard output
  std::string err;         ///< standard error
};

/// Runs `executable` with `args`, the environment of this process except
/// GoogleTest's own variables (GTEST_*), and VENNICK_PORTAL_DAT as given.
/// A child still running after a generous grace period is killed and
/// reported as timed out.
ProcessResult run_process(const std::filesystem::path& executable, const std::vector<std::string>& args,
                          const PortalDatVariable& portal_dat);

/// Runs the coverage check with no arguments.
ProcessResult run_check(const PortalDatVariable& portal_dat);

/// The text lines of a stream, each without its line feed. A last line
/// without a line feed is kept, so a missing one shows.
std::vector<std::string> split_lines(const std::string& text);

/// One assertion failure as GoogleTest reports it on standard output.
struct ReportedFailure {
  enum class Form {
    Plain,     ///< FAIL(), ADD_FAILURE(): the message alone
    Equality,  ///< an equality assertion: both values, then the message
    Other,
  };
  Form form = Form::Other;
  /// The printed values, left (actual) then right (expected); Equality only.
  std::vector<std::string> values;
  std::string message;  ///< its lines joined with line feeds

  bool operator==(const ReportedFailure&) const = default;
};

/// For GoogleTest's messages: the form, the values and the message.
void PrintTo(const ReportedFailure& failure, std::ostream* os);

struct GtestReport {
  std::vector<ReportedFailure> failures;
  /// Lines that belong to neither GoogleTest's frame nor a failure block:
  /// anything the case wrote to standard output.
  std::vector<std::string> foreign_lines;
};

/// Takes GoogleTest's standard output apart.
GtestReport parse_gtest_output(const std::string& out);

}  // namespace vennick::dat::e2e
