#pragma once
/// @file
/// Library utilities: LRS decompression, the two variable-length field
/// readers, positioned reads from the archive file and the archive locator.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "vennick/dat/bytes.hpp"
#include "vennick/dat/error.hpp"
#include "vennick/dat/reader.hpp"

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

/// Reads a packed unsigned integer of 1, 2 or 4 bytes, chosen by the top two
/// bits of the first byte. The 4-byte form carries its low 16 bits as a
/// little-endian word: C1 02 03 04 reads 0x01020403.
std::expected<std::uint32_t, ReadError> read_compressed_u32(Reader& reader);

/// Reads a string with a 7-bit-group length prefix (at most 5 prefix bytes)
/// and decodes its bytes with byte-order-mark sniffing: UTF-8 or UTF-16 when
/// a mark is present, windows-1252 otherwise. Returns UTF-8.
std::expected<std::string, ReadError> read_dotnet_string(Reader& reader);

/// Decodes bytes as the WHATWG "decode" algorithm does with windows-1252 as
/// the fallback encoding (BOM sniffing, U+FFFD for malformed sequences).
std::string decode_text_with_bom_sniffing(ByteSpan bytes);

/// Decodes UTF-8 with replacement, as the WHATWG UTF-8 decoder does.
std::string decode_utf8_lossy(ByteSpan bytes);

/// Decodes UTF-16 code units; each unpaired surrogate becomes U+FFFD.
std::string decode_utf16_lossy(std::span<const std::uint16_t> units);

/// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

/// Fills `buffer` completely from absolute `offset` of the open file `fd`
/// without moving its file position. Retries interrupted and partial reads;
/// reaching the end of the file first is IoError::unexpected_eof().
std::expected<void, IoError> read_exact_at_compat(int fd, std::span<std::uint8_t> buffer,
                                                  std::uint64_t offset);

/// Locates a portal archive: the environment variable VENNICK_PORTAL_DAT when
/// it names an existing entry, otherwise `dats/portal.dat` two levels above
/// the library's package directory (fixed at build time) when it exists.
std::optional<std::filesystem::path> get_portal_dat_path();

/// The package directory fixed at build time.
std::filesystem::path package_directory();

}  // namespace vennick::dat
