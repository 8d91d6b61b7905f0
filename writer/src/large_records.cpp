#include "writer/large_records.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "vennick/dat/string_limit.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat::testing {
namespace {

/// The header of a TabooTable of one entry (key 1) of `count` patterns.
Bytes taboo_header(std::uint32_t count) {
  Bytes out;
  append_le_u32(out, kLargeTabooId);
  out.push_back(0);  // dropped
  out.push_back(1);  // one entry
  append_le_u32(out, 1);
  append_le_u32(out, 0);  // unknown1
  append_le_u16(out, 0);  // unknown2
  append_le_u32(out, count);
  return out;
}

/// The header of a NameFilterTable of one language (key 1) of `count` groups.
Bytes name_filter_header(std::uint32_t count) {
  Bytes out;
  append_le_u32(out, kLargeNameFilterId);
  out.push_back(1);  // one language
  out.push_back(0);  // dropped
  append_le_u32(out, 1);
  for (int rule = 0; rule < 4; ++rule) append_le_u32(out, 3);
  append_packed_u32(out, 0);  // no extra characters
  append_le_u32(out, count);
  return out;
}

/// As many strings of `each` bytes as `size` bytes hold (at 16 bytes or
/// more a string, any number is within the limit on strings).
std::uint32_t strings_in(std::uint64_t size, std::uint64_t each) {
  static_assert(kStringBytesPerString <= 16);
  return static_cast<std::uint32_t>(size / each);
}

}  // namespace

Bytes taboo_of_empty_patterns(std::uint32_t count) {
  Bytes out = taboo_header(count);
  out.resize(out.size() + count, 0);
  return out;
}

Bytes taboo_of_long_patterns(std::uint64_t size, char lead) {
  const std::uint32_t count = strings_in(size, 17);
  Bytes out = taboo_header(count);
  out.reserve(out.size() + std::uint64_t{count} * 17);
  std::string text(16, '0');
  text[0] = lead;
  for (std::uint32_t n = 0; n < count; ++n) {
    for (std::uint32_t i = 15, rest = n; rest != 0; --i, rest /= 10) text[i] = static_cast<char>('0' + rest % 10);
    append_dotnet_string(out, text);
  }
  return out;
}

Bytes taboo_of_wide_patterns(std::uint64_t size) {
  const std::uint32_t count = strings_in(size, 16);
  Bytes out = taboo_header(count);
  out.reserve(out.size() + std::uint64_t{count} * 16);
  Bytes text(15, 0x80);  // the euro sign in windows-1252
  for (std::uint32_t n = 0; n < count; ++n) {
    text[0] = static_cast<std::uint8_t>(0x80 + n % 32);
    append_dotnet_string_bytes(out, text);
  }
  return out;
}

Bytes name_filter_of_empty_groups(std::uint32_t count) {
  Bytes out = name_filter_header(count);
  out.resize(out.size() + count, 0);
  return out;
}

Bytes name_filter_of_wide_groups(std::uint64_t size) {
  const std::uint32_t count = strings_in(size, 17);
  Bytes out = name_filter_header(count);
  out.reserve(out.size() + std::uint64_t{count} * 17);
  std::vector<std::uint16_t> units(8);
  for (std::uint32_t n = 0; n < count; ++n) {
    for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<std::uint16_t>(0x4E00 + ((n >> (2 * i)) & 3));
    append_utf16_units(out, units);
  }
  return out;
}

Bytes texture_of_ids(std::uint32_t count, std::uint32_t texture) {
  RenderTexture record;
  record.id = kLargeTextureId;
  record.textures.assign(count, texture);
  return encode(record);
}

Bytes quality_filter_of_ids(std::uint32_t count, std::uint32_t stat) {
  QualityFilter record;
  record.id = kLargeQualityFilterId;
  record.int_stat_filter.assign(count, stat);
  return encode(record);
}

}  // namespace vennick::dat::testing
