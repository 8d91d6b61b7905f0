#pragma once
/// Where the tool's output goes: data to standard output, messages to
/// standard error as "vdat <command>: <message>".

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace vdat {

/// The process exit status: 0 success, 1 a bad archive or record or a failed
/// verification, 2 a usage error.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,
  kExitUsage = 2,
};

template <typename... Args>
void report(std::string_view command, fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stderr, "vdat {}: {}\n", command, fmt::format(format, std::forward<Args>(args)...));
  std::fflush(stderr);
}

/// Writes all of `bytes` to `fd`, retrying partial and interrupted writes.
/// Returns 0 or the errno of the failed write.
int write_all(int fd, std::span<const std::uint8_t> bytes);
inline int write_all(int fd, std::string_view text) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

/// Writes text to standard output; false (after a message) when that fails,
/// e.g. on a full disk.
bool print_out(std::string_view command, std::string_view text);

}  // namespace vdat
