#pragma once
/// Standard output as a TextSink.

#include <cstddef>
#include <string>
#include <string_view>

#include "output/text_sink.hpp"

namespace vdat {

/// Standard output in pieces of a fixed size, so that no output is held
/// whole; after a failed write (reported once, as `command`'s) the rest is
/// dropped.
class StdoutSink final : public TextSink {
 public:
  explicit StdoutSink(std::string_view command);
  void write(std::string_view text) override;
  /// Writes what is left; false when any write failed.
  bool flush();

 private:
  static constexpr std::size_t kPiece = std::size_t{64} << 10;
  std::string_view command_;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace vdat
