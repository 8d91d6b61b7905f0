#include "writer/record_writer.hpp"

#include <algorithm>

namespace vennick::dat::testing {

namespace {

std::uint8_t byte_of(std::uint64_t value, unsigned shift) {
  return static_cast<std::uint8_t>((value >> shift) & 0xFFu);
}

// Map keys in ascending order, so that encoded bytes do not depend on the
// hash map's iteration order.
template <typename Map>
std::vector<std::uint32_t> sorted_keys(const Map& map) {
  std::vector<std::uint32_t> keys;
  keys.reserve(map.size());
  for (const auto& [key, value] : map) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

void append_u32_list(Bytes& out, const std::vector<std::uint32_t>& values) {
  for (std::uint32_t v : values) append_le_u32(out, v);
}

std::uint32_t count_of(std::size_t size) { return static_cast<std::uint32_t>(size); }

}  // namespace

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

void append_le_u16(Bytes& out, std::uint16_t value) {
  out.push_back(byte_of(value, 0));
  out.push_back(byte_of(value, 8));
}

void append_le_u32(Bytes& out, std::uint32_t value) {
  for (unsigned shift = 0; shift < 32; shift += 8) out.push_back(byte_of(value, shift));
}

void append_le_i32(Bytes& out, std::int32_t value) { append_le_u32(out, static_cast<std::uint32_t>(value)); }

void append_packed_u32(Bytes& out, std::uint32_t value) {
  if (value <= 0x7F) {
    out.push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0x3FFF) {
    out.push_back(static_cast<std::uint8_t>(0x80u | (value >> 8)));
    out.push_back(byte_of(value, 0));
  } else {
    // High half big-endian behind the tag bits, low half a little-endian word.
    out.push_back(static_cast<std::uint8_t>(0xC0u | ((value >> 24) & 0x3Fu)));
    out.push_back(byte_of(value, 16));
    append_le_u16(out, static_cast<std::uint16_t>(value & 0xFFFFu));
  }
}

void append_7bit_length(Bytes& out, std::uint64_t length) {
  do {
    auto group = static_cast<std::uint8_t>(length & 0x7Fu);
    length >>= 7;
    if (length != 0) group = static_cast<std::uint8_t>(group | 0x80u);
    out.push_back(group);
  } while (length != 0);
}

void append_dotnet_string_bytes(Bytes& out, ByteSpan text) {
  append_7bit_length(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

void append_dotnet_string(Bytes& out, std::string_view utf8) {
  const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  Bytes text;
  if (!ascii) text = {0xEF, 0xBB, 0xBF};
  text.insert(text.end(), utf8.begin(), utf8.end());
  append_dotnet_string_bytes(out, text);
}

void append_utf16_units(Bytes& out, std::span<const std::uint16_t> units) {
  append_packed_u32(out, count_of(units.size()));
  for (std::uint16_t unit : units) append_le_u16(out, unit);
}

void append_unicode_string(Bytes& out, std::string_view utf8) { append_utf16_units(out, utf16_units(utf8)); }

std::vector<std::uint16_t> utf16_units(std::string_view utf8) {
  std::vector<std::uint16_t> units;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = 4;
    char32_t cp = lead & 0x07u;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if (lead < 0xE0) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if (lead < 0xF0) {
      length = 3;
      cp = lead & 0x0Fu;
    }
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    i += length;
    if (cp < 0x10000) {
      units.push_back(static_cast<std::uint16_t>(cp));
    } else {
      cp -= 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800u + (cp >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00u + (cp & 0x3FFu)));
    }
  }
  return units;
}

Bytes encode(const RenderTexture& record) {
  Bytes out;
  append_le_u32(out, record.id);
  append_le_i32(out, record.unknown);
  out.push_back(record.unknown_byte);
  append_le_i32(out, static_cast<std::int32_t>(record.textures.size()));
  append_u32_list(out, record.textures);
  return out;
}

Bytes encode(const QualityFilter& record) {
  const std::vector<std::uint32_t>* const first_group[] = {
      &record.int_stat_filter, &record.int64_stat_filter, &record.bool_stat_filter,   &record.float_stat_filter,
      &record.did_stat_filter, &record.iid_stat_filter,   &record.string_stat_filter, &record.position_stat_filter,
  };
  const std::vector<std::uint32_t>* const second_group[] = {
      &record.attribute_stat_filter,
      &record.attribute_2nd_stat_filter,
      &record.skill_stat_filter,
  };
  Bytes out;
  append_le_u32(out, record.id);
  for (const auto* list : first_group) append_le_u32(out, count_of(list->size()));
  for (const auto* list : first_group) append_u32_list(out, *list);
  for (const auto* list : second_group) append_le_u32(out, count_of(list->size()));
  for (const auto* list : second_group) append_u32_list(out, *list);
  return out;
}

Bytes encode(const TabooTable& record) {
  Bytes out;
  append_le_u32(out, record.id);
  out.push_back(0x01);  // the byte before the count, not read back
  out.push_back(static_cast<std::uint8_t>(record.entries.size()));
  for (std::uint32_t key : sorted_keys(record.entries)) {
    const TabooTableEntry& entry = record.entries.at(key);
    append_le_u32(out, key);
    append_le_u32(out, entry.unknown1);
    append_le_u16(out, entry.unknown2);
    append_le_u32(out, count_of(entry.banned_patterns.size()));
    for (const std::string& pattern : entry.banned_patterns) append_dotnet_string(out, pattern);
  }
  return out;
}

Bytes encode(const NameFilterTable& record) {
  Bytes out;
  append_le_u32(out, record.id);
  out.push_back(static_cast<std::uint8_t>(record.language_data.size()));
  out.push_back(0x00);  // the byte after the count, not read back
  for (std::uint32_t key : sorted_keys(record.language_data)) {
    const NameFilterLanguageData& block = record.language_data.at(key);
    append_le_u32(out, key);
    append_le_u32(out, block.maximum_same_characters_in_a_row);
    append_le_u32(out, block.maximum_vowels_in_a_row);
    append_le_u32(out, block.first_n_characters_must_have_a_vowel);
    append_le_u32(out, block.vowel_containing_substring_length);
    append_unicode_string(out, block.extra_allowed_characters);
    append_le_u32(out, count_of(block.compound_letter_groups.size()));
    for (const std::string& group : block.compound_letter_groups) append_unicode_string(out, group);
  }
  return out;
}

Bytes encode(const BadData& record) {
  Bytes out;
  append_le_u32(out, record.id);
  append_le_u16(out, static_cast<std::uint16_t>(record.bad.size()));
  append_le_u16(out, 0);  // the bucket size is not read back
  for (std::uint32_t key : sorted_keys(record.bad)) {
    append_le_u32(out, key);
    append_le_u32(out, record.bad.at(key));
  }
  return out;
}

}  // namespace vennick::dat::testing
