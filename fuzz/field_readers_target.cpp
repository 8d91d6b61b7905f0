// Fuzz target: read_compressed_u32 and read_dotnet_string over arbitrary
// bytes. The input is a sequence of fields, each preceded by a byte that
// picks the reader (low bit set: packed integer; clear: string), so one input
// exercises both readers at every position.
//
// Properties: each read returns a value or EndOfData (or, for a string, the
// over-long prefix Assertion at the byte after its fifth prefix byte);
// a packed integer consumes the width its first byte announces and holds the
// value its bytes spell; a string consumes its prefix and exactly its
// declared length, and its text is valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "vennick/dat/field_readers.hpp"
#include "vennick/dat/reader.hpp"

namespace vennick::dat::fuzz {
namespace {

/// True when `text` is well-formed UTF-8 (shortest forms, no surrogates,
/// nothing above U+10FFFF).
bool is_valid_utf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
      ++i;
      continue;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
      cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      cp = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      cp = b0 & 0x07u;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0u) != 0x80u) return false;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

/// The packed integer's bytes at `p`, `width` of them, spelled out.
std::uint32_t packed_value(const std::uint8_t* p, std::uint64_t width) {
  if (width == 1) return p[0];
  const std::uint32_t high = (static_cast<std::uint32_t>(p[0] & 0x3Fu) << 8) | p[1];
  if (width == 2) return high;
  return (high << 16) | p[2] | (static_cast<std::uint32_t>(p[3]) << 8);
}

/// Returns false when the field could not be read (nothing more to read).
bool read_packed(Reader& reader, const std::uint8_t* data) {
  const std::uint64_t start = reader.position();
  auto value = read_compressed_u32(reader);
  if (!value) {
    require(value.error().kind() == ReadError::Kind::EndOfData, "a packed integer fails only with EndOfData");
    return false;
  }
  const std::uint8_t b0 = data[start];
  const std::uint64_t width = (b0 & 0x80u) == 0 ? 1 : ((b0 & 0x40u) == 0 ? 2 : 4);
  require(reader.position() - start == width, "a packed integer consumes the width its first byte announces");
  require(*value == packed_value(data + start, width), "a packed integer holds the value its bytes spell");
  return true;
}

bool read_string(Reader& reader, const std::uint8_t* data) {
  const std::uint64_t start = reader.position();
  const std::size_t remaining = reader.remaining();
  auto text = read_dotnet_string(reader);
  if (!text) {
    const ReadError& e = text.error();
    if (e.kind() == ReadError::Kind::Assertion) {
      require(e.message() == "invalid .NET BinaryReader string length", "the over-long prefix has its message");
      require(e.position() == start + 5, "the over-long prefix fails after its fifth byte");
      for (std::size_t k = 0; k < 5; ++k) require((data[start + k] & 0x80u) != 0, "only a 5-byte prefix is over-long");
    } else {
      require(e.kind() == ReadError::Kind::EndOfData, "a string fails with EndOfData or Assertion");
    }
    return false;
  }
  std::uint64_t length = 0;
  std::uint64_t prefix = 0;
  do {
    length |= static_cast<std::uint64_t>(data[start + prefix] & 0x7Fu) << (7 * prefix);
  } while ((data[start + prefix++] & 0x80u) != 0);
  require(length <= remaining - prefix, "a string's declared length fits the bytes left");
  require(reader.position() - start == prefix + length, "a string consumes its prefix and exactly its length");
  require(is_valid_utf8(*text), "a string's text is valid UTF-8");
  return true;
}

}  // namespace
}  // namespace vennick::dat::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vennick::dat;
  using namespace vennick::dat::fuzz;
  Reader reader(ByteSpan(data, size));
  while (reader.remaining() > 0) {
    const std::uint8_t selector = *reader.read_u8();
    const bool read = (selector & 1u) != 0 ? read_packed(reader, data) : read_string(reader, data);
    if (!read) break;
  }
  return 0;
}
