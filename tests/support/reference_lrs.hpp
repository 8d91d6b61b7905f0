#pragma once
/// The straightforward LRS decoder: one token and one output byte at a time,
/// step for step as the format describes it. Tests compare decompress_lrs
/// with it on every kind of input, and the benchmarks measure against it.

#include "vennick/dat/bytes.hpp"

namespace vennick::dat::testing {

/// Expands the LRS compressed form byte by byte. Malformed input ends the
/// output where decoding stops: a truncated token, a zero distance, or a
/// back-reference before any output byte exists. Input shorter than 4 bytes
/// is returned unchanged.
Bytes reference_decompress_lrs(ByteSpan input);

/// The same, into `output` (cleared first, its capacity kept), so that a
/// benchmark measures the decoding and not the first touch of fresh pages.
void reference_decompress_lrs_into(ByteSpan input, Bytes& output);

}  // namespace vennick::dat::testing
