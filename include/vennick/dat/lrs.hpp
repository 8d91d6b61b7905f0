#pragma once
/// @file
/// LRS decompression, the compressed form of archive files.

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

}  // namespace vennick::dat
