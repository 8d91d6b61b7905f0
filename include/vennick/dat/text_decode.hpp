#pragma once
/// @file
/// Text decoders for strings stored in archive records. Each returns UTF-8
/// and never fails: malformed input becomes U+FFFD.

#include <cstdint>
#include <span>
#include <string>

#include "vennick/dat/bytes.hpp"

namespace vennick::dat {

/// Decodes bytes as the WHATWG "decode" algorithm does with windows-1252 as
/// the fallback encoding (BOM sniffing, U+FFFD for malformed sequences).
std::string decode_text_with_bom_sniffing(ByteSpan bytes);

/// Decodes UTF-8 with replacement, as the WHATWG UTF-8 decoder does.
std::string decode_utf8_lossy(ByteSpan bytes);

/// Decodes UTF-16 code units; each unpaired surrogate becomes U+FFFD.
std::string decode_utf16_lossy(std::span<const std::uint16_t> units);

/// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace vennick::dat
