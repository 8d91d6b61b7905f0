/// Text decoding for strings stored in archive records.
///
/// The decoders follow the WHATWG Encoding Standard: its "decode" algorithm
/// (byte-order-mark sniffing, windows-1252 as the fallback), its UTF-8 decoder
/// and its shared UTF-16 decoder, all in replacement mode. Malformed input
/// becomes U+FFFD; decoding never fails. Output is UTF-8.

#include "vennick/dat/text_decode.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "utf8.hpp"

namespace vennick::dat {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

/// The windows-1252 index for bytes 0x80..0x9F. The bytes the legacy code page
/// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of
/// the same number, so every byte decodes to something.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

std::string decode_windows_1252(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t byte : bytes) {
    if (byte >= 0x80 && byte <= 0x9F) {
      append_utf8(out, kWindows1252High[byte - 0x80u]);
    } else {
      append_utf8(out, byte);  // ASCII and Latin-1 map to themselves
    }
  }
  return out;
}

/// The standard's shared UTF-16 decoder, fed one code unit at a time.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(std::string& out) : out_(out) {}

  void push(char32_t unit) {
    if (lead_surrogate_ != 0) {
      const char32_t lead = lead_surrogate_;
      lead_surrogate_ = 0;
      if (is_low_surrogate(unit)) {
        append_utf8(out_, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        return;
      }
      // The lead was unpaired; the unit that broke the pair is decoded afresh.
      append_utf8(out_, kReplacement);
    }
    if (is_high_surrogate(unit)) {
      lead_surrogate_ = unit;
    } else if (is_low_surrogate(unit)) {
      append_utf8(out_, kReplacement);
    } else {
      append_utf8(out_, unit);
    }
  }

  /// End of input. A pending lead surrogate and a dangling odd byte together
  /// make one error, as in the standard, hence one U+FFFD.
  void finish(bool dangling_byte) {
    if (lead_surrogate_ != 0 || dangling_byte) append_utf8(out_, kReplacement);
    lead_surrogate_ = 0;
  }

 private:
  std::string& out_;
  char32_t lead_surrogate_ = 0;  // 0 when none: no surrogate is 0
};

enum class ByteOrder { Little, Big };

std::string decode_utf16_bytes(std::span<const std::uint8_t> bytes, ByteOrder order) {
  std::string out;
  out.reserve(bytes.size());
  Utf16Decoder decoder(out);
  const std::size_t pairs = bytes.size() / 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    const char32_t first = bytes[2 * i];
    const char32_t second = bytes[2 * i + 1];
    decoder.push(order == ByteOrder::Little ? (second << 8) | first : (first << 8) | second);
  }
  decoder.finish(bytes.size() % 2 != 0);
  return out;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  if (bytes.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (std::uint8_t byte : prefix) {
    if (bytes[i++] != byte) return false;
  }
  return true;
}

}  // namespace

void append_utf8(std::string& out, char32_t code_point) {
  // Only scalar values have an encoding; anything else is replaced.
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    code_point = kReplacement;
  }
  auto push = [&out](char32_t byte) { out.push_back(static_cast<char>(static_cast<unsigned char>(byte))); };
  if (code_point < 0x80) {
    push(code_point);
  } else if (code_point < 0x800) {
    push(0xC0 | (code_point >> 6));
    push(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    push(0xE0 | (code_point >> 12));
    push(0x80 | ((code_point >> 6) & 0x3F));
    push(0x80 | (code_point & 0x3F));
  } else {
    push(0xF0 | (code_point >> 18));
    push(0x80 | ((code_point >> 12) & 0x3F));
    push(0x80 | ((code_point >> 6) & 0x3F));
    push(0x80 | (code_point & 0x3F));
  }
}

std::string decode_utf8_lossy(ByteSpan bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const utf8::Sequence sequence = utf8::decode_front(bytes);
    // An ill-formed sequence is one error, cut at its maximal subpart.
    append_utf8(out, sequence.well_formed ? sequence.code_point : kReplacement);
    bytes = bytes.subspan(sequence.length);
  }
  return out;
}

std::string decode_utf16_lossy(std::span<const std::uint16_t> units) {
  std::string out;
  out.reserve(units.size());
  Utf16Decoder decoder(out);
  for (std::uint16_t unit : units) decoder.push(unit);
  decoder.finish(false);
  return out;
}

std::string decode_text_with_bom_sniffing(ByteSpan bytes) {
  if (starts_with(bytes, {0xEF, 0xBB, 0xBF})) return decode_utf8_lossy(bytes.subspan(3));
  if (starts_with(bytes, {0xFF, 0xFE})) return decode_utf16_bytes(bytes.subspan(2), ByteOrder::Little);
  if (starts_with(bytes, {0xFE, 0xFF})) return decode_utf16_bytes(bytes.subspan(2), ByteOrder::Big);
  return decode_windows_1252(bytes);
}

}  // namespace vennick::dat
