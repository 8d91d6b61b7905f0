/*
 * Implements two sources of file bytes, one held in memory and one spooled to a temporary file.
 * Spooled text collects in a buffer, moves to the file when the buffer is large enough, and can be
 * read back in full only once finish() has flushed the rest. A failed write is remembered, and
 * from then on further text is dropped.
 */
#include "serve/file_bytes.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vdat::serve {

namespace {
// Spooled text is written in pieces of about this size.
constexpr std::size_t kSpoolBuffer = 256 * 1024;
}  // namespace

std::expected<void, std::string> HeldBytes::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Compares by subtraction, since offset plus length could wrap around and pass the check.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
    return std::unexpected(std::string("a read past the end of the file"));
  }
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return {};
}

std::expected<std::shared_ptr<SpooledText>, std::string> SpooledText::create() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  // O_TMPFILE: a file with no name, which nothing else sees and which
  // leaves nothing behind.
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("no temporary file in {}: {}", dir.string(), std::strerror(errno)));
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<SpooledText>(new SpooledText(fd));
}

// The file has no name, so closing its last descriptor also frees its disk space.
SpooledText::~SpooledText() { ::close(fd_); }

bool SpooledText::write(std::string_view text) {
  buffer_ += text;
  if (buffer_.size() >= kSpoolBuffer) flush();
  return !failed_;
}

bool SpooledText::finish() {
  flush();
  buffer_ = {};
  return !failed_;
}

void SpooledText::flush() {
  std::string_view text = buffer_;
  while (!failed_ && !text.empty()) {
    // size_ doubles as the write position and grows only by what was written, so a short write
    // resumes right after its last byte.
    const ssize_t n = ::pwrite(fd_, text.data(), text.size(), static_cast<off_t>(size_));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      failed_ = true;
      break;
    }
    size_ += static_cast<std::uint64_t>(n);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // Cleared after a failure too, so later writes don't pile up in memory.
  buffer_.clear();
}

std::expected<void, std::string> SpooledText::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (offset > size_ || out.size() > size_ - offset) return std::unexpected(std::string("a read past the end"));
  while (!out.empty()) {
    // Reads at an explicit offset and leaves the descriptor's position alone, so answers sharing
    // one spool don't disturb each other.
    const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return std::unexpected(fmt::format("cannot read the spooled answer: {}", std::strerror(errno)));
    }
    offset += static_cast<std::uint64_t>(n);
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vdat::serve
