/*
 * Pushes bytes straight to a descriptor, handing failures back as an errno or, through print_out,
 * as a message.
 */
#include "console.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vdat {

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // After 4096 of 10000 bytes are taken, the next pass offers the remaining 5904.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

bool print_out(std::string_view command, std::string_view text) {
  if (const int error = write_all(STDOUT_FILENO, text); error != 0) {
    report(command, "cannot write to standard output: {}", std::strerror(error));
    return false;
  }
  return true;
}

}  // namespace vdat
