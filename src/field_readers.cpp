/// The two variable-length field encodings shared by record formats: the
/// packed unsigned integer and the string with a 7-bit-group length prefix.

#include "vennick/dat/field_readers.hpp"

#include <cstdint>
#include <expected>
#include <string>

#include "vennick/dat/text_decode.hpp"

namespace vennick::dat {

std::expected<std::uint32_t, ReadError> read_compressed_u32(Reader& reader) {
  // Width by the top bits of the first byte: 0x -> 1 byte, 10 -> 2, 11 -> 4.
  auto b0 = reader.read_u8();
  if (!b0) return std::unexpected(std::move(b0.error()));
  if ((*b0 & 0x80u) == 0) return *b0;

  auto b1 = reader.read_u8();
  if (!b1) return std::unexpected(std::move(b1.error()));
  const std::uint32_t high = ((*b0 & 0x3Fu) << 8) | *b1;  // big-endian in the first two bytes
  if ((*b0 & 0x40u) == 0) return high;

  // The low half of the 4-byte form is a little-endian word.
  auto low = reader.read_u16();
  if (!low) return std::unexpected(std::move(low.error()));
  return (high << 16) | *low;
}

std::expected<std::string, ReadError> read_dotnet_string(Reader& reader) {
  // The prefix is at most five groups of 7 bits. The fifth group lands at
  // bit 28 unmasked, so lengths up to 2^35 - 1 can be declared; the check
  // against the remaining bytes below turns those into EndOfData.
  constexpr unsigned kMaxShift = 35;
  std::uint64_t length = 0;
  unsigned shift = 0;
  while (true) {
    auto byte = reader.read_u8();
    if (!byte) return std::unexpected(std::move(byte.error()));
    length |= static_cast<std::uint64_t>(*byte & 0x7Fu) << shift;
    if ((*byte & 0x80u) == 0) break;
    shift += 7;
    if (shift >= kMaxShift) {
      return std::unexpected(ReadError::assertion(reader.position(), "invalid .NET BinaryReader string length"));
    }
  }

  // Checked before anything is taken or reserved: a corrupt length must end
  // in EndOfData, not in an allocation of up to 32 GiB.
  if (length > reader.remaining()) return std::unexpected(ReadError::end_of_data());
  auto text = reader.read_bytes(length);  // a view into the buffer, no copy
  if (!text) return std::unexpected(std::move(text.error()));
  return decode_text_with_bom_sniffing(*text);
}

}  // namespace vennick::dat
