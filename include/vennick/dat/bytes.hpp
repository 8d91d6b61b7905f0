#pragma once
/// @file
/// Byte buffer aliases shared by the whole library.

#include <cstdint>
#include <span>
#include <vector>

namespace vennick::dat {

/// An owned byte buffer: the bytes of one archive file as returned to a caller.
using Bytes = std::vector<std::uint8_t>;

/// A borrowed, read-only view of bytes.
using ByteSpan = std::span<const std::uint8_t>;

}  // namespace vennick::dat
