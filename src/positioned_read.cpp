/*
 * Loops over pread until the buffer is full, so a caller gets either all the bytes or an error.
 */
#include "positioned_read.hpp"

#include <unistd.h>

#include <cerrno>

namespace vennick::dat {

std::expected<void, IoError> read_exact_at_compat(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::uint64_t at = offset + done;
    // The signed off_t of the call below cannot hold an offset past INT64_MAX, so such a position
    // counts as beyond the end.
    if (at > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(IoError::unexpected_eof());
    const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    // The loop never asks for zero bytes, so 0 means end of file.
    if (n == 0) return std::unexpected(IoError::unexpected_eof());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace vennick::dat
