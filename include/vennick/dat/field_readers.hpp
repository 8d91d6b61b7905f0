#pragma once
/// @file
/// The two variable-length field encodings that record formats share: the
/// packed unsigned integer and the length-prefixed string.

#include <cstdint>
#include <expected>
#include <string>

#include "vennick/dat/error.hpp"
#include "vennick/dat/reader.hpp"

namespace vennick::dat {

/// Reads a packed unsigned integer of 1, 2 or 4 bytes, chosen by the top two
/// bits of the first byte. The 4-byte form carries its low 16 bits as a
/// little-endian word: C1 02 03 04 reads 0x01020403.
///
/// Fails only with EndOfData, when the bytes end within the integer.
std::expected<std::uint32_t, ReadError> read_compressed_u32(Reader& reader);

/// Reads a string with a 7-bit-group length prefix (at most 5 prefix bytes)
/// and decodes its bytes with byte-order-mark sniffing: UTF-8 or UTF-16 when
/// a mark is present, windows-1252 otherwise. Returns UTF-8.
///
/// Fails with EndOfData when the bytes end within the prefix or the length
/// promises more bytes than remain (checked before anything is taken), and
/// with Assertion when the prefix runs past five bytes (the error's
/// position() is just after its fifth byte).
std::expected<std::string, ReadError> read_dotnet_string(Reader& reader);

}  // namespace vennick::dat
