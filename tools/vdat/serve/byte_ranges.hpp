#pragma once
/// What a Range header asks of a file of known size, decided before a byte
/// is read: the whole file, one span inside it, or nothing it can give.

#include <cstdint>
#include <string_view>

namespace vdat::serve {

/// The answer to a Range header for a file of `size` bytes.
struct RangeAnswer {
  enum class Kind : std::uint8_t {
    Whole,          ///< 200 with every byte: no Range, or one the server ignores
    Part,           ///< 206 with bytes [first, first + length)
    Unsatisfiable,  ///< 416 with "Content-Range: bytes */size"
  };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t length = 0;  ///< at most size - first
};

/// Decides what `header` (the Range field's value; empty when there is
/// none) asks of a file of `size` bytes. Ends past the file are clamped to
/// its last byte. Ranges that overlap or touch are merged; what still asks
/// for several separate spans, a unit other than bytes, a malformed field or
/// one of more than a few dozen ranges is ignored (the whole file), as HTTP
/// allows: an answer is never longer than the file.
RangeAnswer answer_range(std::string_view header, std::uint64_t size);

}  // namespace vdat::serve
