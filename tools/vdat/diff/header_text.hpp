#pragma once
/// How the header's version_string is shown: its bytes up to the first zero
/// as text, and all 16 in hex (the text alone hides what follows a zero).

#include <array>
#include <cstdint>
#include <string>

namespace vdat {

/// The bytes before the first zero, as they are.
std::string header_string(const std::array<std::uint8_t, 16>& bytes);

/// All the bytes as two lowercase hex digits each, as `vdat info` shows them.
std::string header_hex(const std::array<std::uint8_t, 16>& bytes);

}  // namespace vdat
