#pragma once
/// LRS compression: the inverse of decompress_lrs, for tests, benchmarks,
/// fuzz seeds and generated archives.
///
/// The compressed form is a u32 expanded size followed by a token stream:
/// a control byte announces the next eight tokens from bit 0x80 down, a clear
/// bit a literal byte, a set bit a two-byte back-reference
///   b1 = distance & 0xFF,  b2 = (distance >> 8) << 4 | (length - 2)
/// with a distance of 1 to 4095 bytes back in the output and a length of 2 to 17.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vennick/dat/bytes.hpp"

namespace vennick::dat::testing {

inline constexpr std::uint32_t kLrsMaxDistance = 4095;
inline constexpr std::uint32_t kLrsMinLength = 2;
inline constexpr std::uint32_t kLrsMaxLength = 17;

/// Compresses `data` into the full compressed form (size prefix and token
/// stream). Greedy longest match over hash chains of the last 4095 bytes;
/// decompress_lrs of the result gives `data` back. Linear in the input.
/// Throws std::length_error for input of 4 GiB or more.
Bytes lrs_compress(ByteSpan data);

/// Builds a token stream by hand, control bytes included, for streams that
/// the encoder would never produce (zero distances, references before any
/// output, runs beyond the declared size). Cut the result to make a
/// truncated stream.
class LrsStreamBuilder {
 public:
  LrsStreamBuilder& literal(std::uint8_t byte);
  LrsStreamBuilder& literals(ByteSpan bytes);
  LrsStreamBuilder& literals(std::string_view text);
  /// A back-reference token with `distance` 0 to 4095 (0 is written as is)
  /// and `length` 2 to 17. Throws std::invalid_argument outside those ranges.
  LrsStreamBuilder& back_reference(std::uint32_t distance, std::uint32_t length);

  /// The token stream alone.
  const Bytes& stream() const { return stream_; }
  /// The compressed form: `output_size` as the u32 prefix, then the stream.
  Bytes compressed(std::uint32_t output_size) const;

 private:
  void begin_token(bool back_reference);

  Bytes stream_;
  std::size_t control_index_ = 0;
  std::uint8_t control_bit_ = 0;
};

}  // namespace vennick::dat::testing
