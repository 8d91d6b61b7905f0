#pragma once
/// Where the tool's output goes: data to standard output, messages to
/// standard error as "vdat <command>: <message>". Every subcommand reports
/// through these helpers, so all messages share one form.

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vdat {

/// The process exit status.
enum ExitCode : int {
  kExitOk = 0,
  /// A bad archive or record, a failed verification, a failed write.
  kExitFailure = 1,
  /// A usage error, or a request the tool cannot serve (e.g. `show` of a
  /// file that no parser reads).
  kExitUsage = 2,
};

/// Writes `text` to standard error as it is. A message that cannot be
/// written (standard error closed or full) is dropped: losing it must never
/// change the exit status or stop the work.
void write_message(std::string_view text);

/// Writes "vdat <command>: <message>" to standard error. Text that comes
/// from the archive or the file system goes through shown() first.
template <typename... Args>
void report(std::string_view command, fmt::format_string<Args...> format, Args&&... args) {
  write_message(fmt::format("vdat {}: {}\n", command, fmt::format(format, std::forward<Args>(args)...)));
}

/// Writes "vdat <command>: <message>" to standard error without allocating,
/// for a process that has run out of memory; a message too long for its
/// fixed buffer is cut short.
void report_without_allocating(std::string_view command, std::string_view message) noexcept;

/// Reports a usage error of `command` and where to read about usage:
/// "vdat <command>: <problem>" then "see vdat <command> --help". An empty
/// command stands for vdat itself. Returns kExitUsage.
int usage_error(std::string_view command, std::string_view problem);

/// Text from the archive or the file system, safe to print: as it is when
/// it holds nothing to escape, otherwise in its debug form (quoted, control
/// and invisible format characters and bytes that are not UTF-8 escaped).
std::string shown(std::string_view text);
std::string shown_path(const std::filesystem::path& path);

/// Writes all of `bytes` to `fd`, retrying partial and interrupted writes.
/// Returns 0 or the errno of the failed write.
int write_all(int fd, std::span<const std::uint8_t> bytes);
inline int write_all(int fd, std::string_view text) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

/// Writes `bytes` to standard output; returns 0 or the errno of the failed
/// write. A reader that has gone (a closed pipe) ends the process at once,
/// silently and by SIGPIPE, as it ends every filter (status 141 in the
/// shell), whenever the reader left: the signal itself is ignored from the
/// start (main.cpp), so that it never ends the process on a message to a
/// closed standard error instead.
int write_stdout(std::span<const std::uint8_t> bytes);
inline int write_stdout(std::string_view text) {
  return write_stdout(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

/// Writes text to standard output; false (after a message) when that fails,
/// e.g. on a full disk.
bool print_out(std::string_view command, std::string_view text);

}  // namespace vdat
