#pragma once
/// The --bytes pattern of `vdat grep`: bytes written in hex, found in a
/// file's expanded bytes.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vdat {

class BytePattern {
 public:
  /// "deadbeef", "de ad be ef" or "0xDEADBEEF": two hex digits a byte,
  /// spaces between bytes allowed; or why the text is none of these.
  static std::expected<BytePattern, std::string> parse(std::string_view hex);

  /// The bytes as they are (Python's bytes), or why not: none given.
  static std::expected<BytePattern, std::string> of(std::span<const std::uint8_t> bytes);

  /// Calls `found(offset)` for each place the bytes occur in `data`, left to
  /// right, occurrences not overlapping (as grep -o counts them), until it
  /// returns false.
  void for_each_match(std::span<const std::uint8_t> data, const std::function<bool(std::size_t)>& found) const;

  std::size_t size() const { return bytes_.size(); }

 private:
  explicit BytePattern(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<std::uint8_t> bytes_;
};

}  // namespace vdat
