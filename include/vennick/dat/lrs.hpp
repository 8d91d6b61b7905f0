#pragma once
/// @file
/// LRS decompression, the compressed form of archive files.

#include <cstddef>
#include <cstdint>
#include <span>

#include "vennick/dat/bytes.hpp"

namespace vennick::dat {

/// Expands the LRS compressed form: a u32 expanded size, then a stream of
/// control bytes (read from bit 0x80 down) announcing literal bytes (bit clear)
/// or two-byte back-references (bit set: 12-bit distance, 4-bit length - 2).
/// Never fails: malformed input yields the output decoded up to the fault.
/// Input shorter than 4 bytes is returned unchanged.
Bytes decompress_lrs(ByteSpan input);

/// Same as decompress_lrs, into a caller's buffer (cleared first) so that its
/// capacity can be reused across calls.
void decompress_lrs_into(ByteSpan input, Bytes& output);

/// The most bytes decompress_lrs(input) can return: the declared size,
/// capped at what a stream of that many bytes can expand to (9 bytes a byte).
std::size_t lrs_output_limit(ByteSpan input);

/// Same as decompress_lrs, into memory the caller owns (such as a Python bytes
/// object), so that nothing is copied after: writes the bytes decompress_lrs
/// returns (at most output.size() of them, the first ones when output is
/// shorter) and returns how many. Give it lrs_output_limit(input) bytes for
/// the whole result.
std::size_t decompress_lrs_to(ByteSpan input, std::span<std::uint8_t> output);

}  // namespace vennick::dat
