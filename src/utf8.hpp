#pragma once
// The one UTF-8 decoder of the library: text decoding, the quoted form of
// error messages and the environment check of the archive locator all read
// UTF-8 one sequence at a time through it.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vennick::dat::utf8 {

/// The sequence at the front of some bytes. A well-formed sequence carries
/// its code point; an ill-formed one carries the length of its maximal
/// subpart (the bytes that could still have begun a well-formed sequence,
/// at least 1), which the WHATWG decoder replaces with one U+FFFD.
struct Sequence {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool well_formed = false;
};

/// Decodes the sequence at the front of `bytes`, which is not empty. The
/// range of the second byte rules out overlong forms, surrogates and values
/// past U+10FFFF (the table of well-formed byte sequences of UTF-8).
inline Sequence decode_front(std::span<const std::uint8_t> bytes) {
  const std::uint8_t lead = bytes[0];
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t code_point = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 1, false};  // 80..C1 and F5..FF begin no sequence
  }
  for (std::size_t i = 1; i < length; ++i) {
    // Cut short by the end, or by a byte out of range: the bytes so far are
    // the maximal subpart, and the offending byte begins what follows.
    if (i == bytes.size() || bytes[i] < low || bytes[i] > high) return {0, i, false};
    code_point = (code_point << 6) | (bytes[i] & 0x3Fu);
    low = 0x80;
    high = 0xBF;
  }
  return {code_point, length, true};
}

/// Whether `bytes` are UTF-8 text, every sequence well-formed.
inline bool is_well_formed(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const Sequence sequence = decode_front(bytes);
    if (!sequence.well_formed) return false;
    bytes = bytes.subspan(sequence.length);
  }
  return true;
}

}  // namespace vennick::dat::utf8
