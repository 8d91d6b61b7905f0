#pragma once
// The strings a record's lists have taken, against the limit of
// vennick/dat/string_limit.hpp.

#include <cstdint>
#include <expected>

#include "vennick/dat/error.hpp"
#include "vennick/dat/string_limit.hpp"

namespace vennick::dat::detail {

class StringBudget {
 public:
  /// Adds a list of `count` strings that took `bytes` bytes of the record,
  /// declared by the count at `position`; an Assertion there when the
  /// record's strings so far go past the limit.
  std::expected<void, ReadError> take(std::uint64_t count, std::uint64_t bytes, std::uint64_t position) {
    strings_ += count;
    bytes_ += bytes;
    if (strings_ > max_strings_in_record(bytes_)) {
      return std::unexpected(ReadError::assertion(position, "more strings than their bytes may hold"));
    }
    return {};
  }

 private:
  std::uint64_t strings_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace vennick::dat::detail
