/*
 * Gathers text in a buffer that is printed once it reaches 64 KiB; no destructor prints the
 * remainder, so the caller must finish with flush().
 */
#include "output/stdout_sink.hpp"

#include "cli/console.hpp"

namespace vdat {

StdoutSink::StdoutSink(std::string_view command) : command_(command) { buffer_.reserve(kPiece); }

void StdoutSink::write(std::string_view text) {
  if (failed_) return;
  buffer_ += text;
  if (buffer_.size() >= kPiece) flush();
}

bool StdoutSink::flush() {
  if (!failed_ && !buffer_.empty()) failed_ = !print_out(command_, buffer_);
  buffer_.clear();
  return !failed_;
}

}  // namespace vdat
