#include "writer/record_writer.hpp"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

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

// ---- Records by their field lists -------------------------------------------

namespace {

/// How a record type stores its strings.
enum class StringForm : std::uint8_t {
  dotnet,  ///< 7-bit length prefix, then UTF-8 or windows-1252 bytes (append_dotnet_string)
  utf16,   ///< packed count of UTF-16 units, then the units (append_unicode_string)
};

template <typename Number>
void append_number(Bytes& out, Number value) {
  const auto bits = static_cast<std::make_unsigned_t<Number>>(value);
  for (unsigned shift = 0; shift < 8 * sizeof(Number); shift += 8) out.push_back(byte_of(bits, shift));
}

template <typename Value>
void append_value(Bytes& out, const Value& value, StringForm strings) {
  if constexpr (std::is_same_v<Value, std::string>) {
    if (strings == StringForm::dotnet) {
      append_dotnet_string(out, value);
    } else {
      append_unicode_string(out, value);
    }
  } else {
    append_number(out, value);
  }
}

/// The fields of `value` in their order: numbers at their width, strings in
/// `strings`' form, a list as its u32 count and its elements. A map has no
/// one form: a struct that holds one is written by hand.
template <Described Struct>
void append_in_field_order(Bytes& out, const Struct& value, StringForm strings = StringForm::dotnet) {
  for_each_field<Struct>([&](const auto& field) {
    const auto& member = field.of(value);
    constexpr FieldKind kind = kind_of<std::remove_cvref_t<decltype(field)>>;
    static_assert(kind != FieldKind::integer_map && kind != FieldKind::struct_map, "a map is written by hand");
    if constexpr (kind == FieldKind::integers || kind == FieldKind::texts) {
      append_le_u32(out, count_of(member.size()));
      for (const auto& element : member) append_value(out, element, strings);
    } else {
      append_value(out, member, strings);
    }
  });
}

// ---- RenderTexture: every field in its order (the i32 count of a list that
// fits in 31 bits has the bytes of its u32 count).

void write(Bytes& out, const RenderTexture& record) { append_in_field_order(out, record); }

RenderTexture sample(std::type_identity<RenderTexture>) {
  return {0x15000001, -1, 7, {0x06000010, 0x07000001, 0x05000002}};
}

// ---- QualityFilter: the counts of the first eight lists, those lists, then
// the same for the last three.

void write(Bytes& out, const QualityFilter& record) {
  const auto lists = record.lists();
  const auto write_group = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) append_le_u32(out, count_of(lists[i].values.size()));
    for (std::size_t i = begin; i < end; ++i) {
      for (const std::uint32_t value : lists[i].values) append_le_u32(out, value);
    }
  };
  append_le_u32(out, record.id);
  write_group(0, 8);
  write_group(8, QualityFilter::kListCount);
}

QualityFilter sample(std::type_identity<QualityFilter>) {
  QualityFilter q;
  q.id = 0x0E010001;
  q.int_stat_filter = {1, 2, 3};
  q.bool_stat_filter = {4};
  q.did_stat_filter = {5, 6};
  q.position_stat_filter = {7};
  q.attribute_stat_filter = {8};
  q.skill_stat_filter = {9, 10};
  return q;
}

// ---- TabooTable: a dropped byte before the u8 count, then each key and its
// entry in field order.

void write(Bytes& out, const TabooTable& record) {
  append_le_u32(out, record.id);
  out.push_back(0x01);  // the byte before the count, not read back
  out.push_back(static_cast<std::uint8_t>(record.entries.size()));
  for (std::uint32_t key : sorted_keys(record.entries)) {
    append_le_u32(out, key);
    append_in_field_order(out, record.entries.at(key), StringForm::dotnet);
  }
}

TabooTable sample(std::type_identity<TabooTable>) {
  TabooTable t;
  t.id = 0x0E00001E;
  t.entries[1] = {0x11, 0x22, {"bad", "w\xC3\xB6rd", ""}};
  t.entries[7] = {0, 0, {"x"}};
  return t;
}

// ---- NameFilterTable: the u8 count before a dropped byte, then each key and
// its block in field order, strings as UTF-16.

void write(Bytes& out, const NameFilterTable& record) {
  append_le_u32(out, record.id);
  out.push_back(static_cast<std::uint8_t>(record.language_data.size()));
  out.push_back(0x00);  // the byte after the count, not read back
  for (std::uint32_t key : sorted_keys(record.language_data)) {
    append_le_u32(out, key);
    append_in_field_order(out, record.language_data.at(key), StringForm::utf16);
  }
}

NameFilterTable sample(std::type_identity<NameFilterTable>) {
  NameFilterTable n;
  n.id = 0x0E000020;
  n.language_data[1] = {2, 3, 4, 5, "'- ", {"th", "ch", "ph"}};
  n.language_data[2] = {1, 1, 1, 1, "\xC3\xA9\xF0\x9F\x98\x80", {}};
  return n;
}

// ---- BadData: a u16 count and a dropped u16 bucket size, then the pairs.

void write(Bytes& out, const BadData& record) {
  append_le_u32(out, record.id);
  append_le_u16(out, static_cast<std::uint16_t>(record.bad.size()));
  append_le_u16(out, 0);  // the bucket size is not read back
  for (std::uint32_t key : sorted_keys(record.bad)) {
    append_le_u32(out, key);
    append_le_u32(out, record.bad.at(key));
  }
}

BadData sample(std::type_identity<BadData>) { return {0x0E00001A, {{0x1234, 1}, {0x5678, 1}, {0x9ABC, 0}}}; }

}  // namespace

Bytes encode(const Record& record) {
  Bytes out;
  std::visit([&](const auto& r) { write(out, r); }, record);
  return out;
}

Record sample_record(RecordType type) {
  return [&]<std::size_t... index>(std::index_sequence<index...>) {
    using Make = Record (*)();
    constexpr Make make[] = {
        []() -> Record { return sample(std::type_identity<std::variant_alternative_t<index, Record>>{}); }...};
    return make[static_cast<std::size_t>(type)]();
  }
  (std::make_index_sequence<std::variant_size_v<Record>>{});
}

}  // namespace vennick::dat::testing
