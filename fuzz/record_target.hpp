#pragma once
/// The checks of one record type's parser, which fuzz_records runs for every
/// type of the registry (vennick/dat/record.hpp) and tests/heap/ on large
/// records.
///
/// Properties: unpack returns a record or a ReadError of the kinds the record
/// can raise (Assertion only for a type that holds strings, whose length
/// prefixes and limit can assert; a context only naming one of the type's
/// fields, "While parsing field 'textures' in RenderTexture"), never crashes; parse_record with the type gives the same
/// result, and so does it with a FieldSink, every field it reports lying
/// within the bytes; read_internal at the start of the bytes gives
/// the same record; a record that reads back is encoded again by the
/// archive writer, and unpacking that gives the same record (the writer
/// and the parser agree on every value the parser can produce); and the
/// parse holds at most kHeapPerInputByte times its input plus kHeapConstant
/// of heap at its peak, failing or not, so that no declared count makes it
/// spend more than the bytes that back it. tests/heap/ runs these checks on
/// records of 16 MB, where the constant no longer hides a cost per element.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "fuzz_check.hpp"
#include "heap_meter.hpp"
#include "vennick/dat/reader.hpp"
#include "vennick/dat/record.hpp"
#include "vennick/dat/record_fields.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat::fuzz {

/// Whether `Struct` holds a string, in a field of its own or of a struct it maps.
template <Described Struct>
consteval bool holds_strings() {
  bool found = false;
  for_each_field<Struct>([&](const auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    constexpr FieldKind kind = kind_of<Field>;
    if constexpr (kind == FieldKind::text || kind == FieldKind::texts) {
      found = true;
    } else if constexpr (kind == FieldKind::struct_map) {
      found = found || holds_strings<typename Field::member_type::mapped_type>();
    }
  });
  return found;
}

/// Whether `context` is "While parsing field 'NAME' in TYPE" for a field of
/// the record type.
template <RecordType type>
bool names_a_field(std::string_view context) {
  bool known = false;
  for_each_field<RecordOf<type>>([&](const auto& field) {
    known = known || context == "While parsing field '" + std::string(field.name) + "' in " +
                                    std::string(record_type_name(type));
  });
  return known;
}

/// The most a string costs for its bytes: 15 bytes of windows-1252 (16 with
/// the length) take 45 of UTF-8, a heap block of 56 besides the 32 of the
/// std::string, 5.5 times; a std::string of one byte (an empty string)
/// costs 32, and the limit on strings (vennick/dat/string_limit.hpp) keeps
/// those to one per 16 bytes, twice. The constant covers the 16,384 strings
/// any record may hold.
inline constexpr std::size_t kHeapPerInputByte = 6;
inline constexpr std::size_t kHeapConstant = std::size_t{2} << 20;

/// Runs the checks on `data`; gives the record when it parses.
template <RecordType type>
std::optional<RecordOf<type>> fuzz_record(const std::uint8_t* data, std::size_t size) {
  using Record = RecordOf<type>;
  const ByteSpan input(data, size);
  reset_heap_peak();
  auto record = Record::unpack(input);
  require(heap_peak_since_reset() <= kHeapPerInputByte * size + kHeapConstant,
          "a parse holds at most 6 times its input plus 2 MiB of heap");
  auto through_registry = parse_record(type, input);
  require(record.has_value() == through_registry.has_value(), "parse_record succeeds where unpack does");
  if (record) {
    require(std::get<Record>(*through_registry) == *record, "parse_record gives the record unpack gives");
  } else {
    require(through_registry.error() == record.error(), "parse_record fails as unpack does");
  }
  bool spans_inside = true;
  auto annotated = parse_record(type, input, [&](const FieldSpan& span) {
    spans_inside = spans_inside && span.offset <= size && span.length <= size - span.offset;
  });
  require(spans_inside, "every field reported lies within the bytes");
  require(annotated.has_value() == record.has_value(), "an annotated parse succeeds where unpack does");
  if (record) {
    require(std::get<Record>(*annotated) == *record, "an annotated parse gives the record unpack gives");
  } else {
    require(annotated.error() == record.error(), "an annotated parse fails as unpack does");
  }
  if (!record) {
    const ReadError& e = record.error();
    require(
        e.kind() == ReadError::Kind::EndOfData || (holds_strings<Record>() && e.kind() == ReadError::Kind::Assertion),
        "a record fails only with the kinds it can raise");
    require(!e.context() || names_a_field<type>(*e.context()), "an error's context names a field of the record");
    return std::nullopt;
  }

  Reader reader(input);
  auto again = Record::read_internal(reader);
  require(again.has_value() && *again == *record, "read_internal gives the record unpack gives");

  const Bytes encoded = testing::encode(*record);
  auto back = Record::unpack(encoded);
  require(back.has_value() && *back == *record, "the record encoded again reads back unchanged");
  return std::move(*record);
}

}  // namespace vennick::dat::fuzz
