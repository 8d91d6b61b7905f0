/*
 * Sends the tool's output to file descriptors with plain write() calls, messages to standard error
 * and data to standard output. Both routes end in write_all, which returns an errno value;
 * write_message drops it, while print_out turns it into a message and false.
 */
#include "cli/console.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "vennick/dat/error.hpp"

namespace vdat {

int usage_error(std::string_view command, std::string_view problem) {
  const std::string who = command.empty() ? std::string("vdat") : fmt::format("vdat {}", command);
  write_message(fmt::format("{}: {}\nsee {} --help\n", who, problem, who));
  return kExitUsage;
}

void write_message(std::string_view text) { static_cast<void>(write_all(STDERR_FILENO, text)); }

void report_without_allocating(std::string_view command, std::string_view message) noexcept {
  std::array<char, 1024> line;
  std::size_t used = 0;
  // The line feed always fits: the parts before it stop one short of the end.
  for (const std::string_view part : {std::string_view("vdat "), command, std::string_view(": "), message}) {
    // One byte stays reserved for the line feed, so used never passes 1023 and the subtraction
    // cannot wrap. With command "ls", 9 bytes precede the message, leaving it at most 1014.
    const std::size_t n = std::min(part.size(), line.size() - 1 - used);
    std::copy_n(part.data(), n, line.data() + used);
    used += n;
  }
  line[used++] = '\n';
  write_message(std::string_view(line.data(), used));
}

std::string shown(std::string_view text) {
  std::string quoted = vennick::dat::debug_quote(text);
  // Every escape adds characters: the same length means nothing was escaped.
  if (quoted.size() == text.size() + 2) return std::string(text);
  return quoted;
}

std::string shown_path(const std::filesystem::path& path) { return shown(std::string_view(path.native())); }

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // An interrupted call wrote nothing, so the same span is tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

int write_stdout(std::span<const std::uint8_t> bytes) {
  const int error = write_all(STDOUT_FILENO, bytes);
  // EPIPE is returned only while SIGPIPE does not kill the process, so the default action must be
  // restored before raising it.
  if (error == EPIPE) {
    ::signal(SIGPIPE, SIG_DFL);
    ::raise(SIGPIPE);
  }
  return error;
}

bool print_out(std::string_view command, std::string_view text) {
  if (const int error = write_stdout(text); error != 0) {
    report(command, "cannot write to standard output: {}", std::strerror(error));
    return false;
  }
  return true;
}

}  // namespace vdat
