/*
 * Maps a file id to its record type and unpacks bytes with that type's parser. RecordType,
 * kRecordTypes, the Record variant and kParsers must share one order, because a single number
 * indexes them all. Both parse_record forms use the same parsers and differ only in whether a
 * FieldTrace is attached to the Reader.
 */
#include "vennick/dat/record.hpp"

#include <utility>

#include "field_trace.hpp"

namespace vennick::dat {

namespace {

template <std::size_t... I>
constexpr bool rows_in_enum_order(std::index_sequence<I...>) {
  return ((kRecordTypes[I].type == static_cast<RecordType>(I)) && ...);
}
static_assert(rows_in_enum_order(std::make_index_sequence<kRecordTypes.size()>{}),
              "kRecordTypes lists the types in the order of RecordType and Record");

constexpr bool rules_are_disjoint() {
  for (const RecordTypeInfo& a : kRecordTypes) {
    for (const RecordTypeInfo& b : kRecordTypes) {
      // A rule always shares ids with itself, so only distinct rows are compared.
      if (&a == &b) continue;
      // Two rules hold a common id when they agree on the bits both decide.
      if (((a.id_value ^ b.id_value) & a.id_mask & b.id_mask) == 0) return false;
    }
  }
  return true;
}
static_assert(rules_are_disjoint(), "no id holds two record types");

using Parser = std::expected<Record, ReadError> (*)(Reader&);

// The body of each type's unpack(): read_internal over a Reader, which
// carries a FieldTrace when the caller asked for field annotation.
template <std::size_t I>
std::expected<Record, ReadError> parse_as(Reader& reader) {
  auto record = std::variant_alternative_t<I, Record>::read_internal(reader);
  if (!record) return std::unexpected(std::move(record.error()));
  return std::expected<Record, ReadError>(std::in_place, std::in_place_index<I>, std::move(*record));
}

template <std::size_t... I>
constexpr std::array<Parser, sizeof...(I)> make_parsers(std::index_sequence<I...>) {
  return {&parse_as<I>...};
}

// One parser for each alternative of Record, in variant order, so a RecordType value is the index
// of its parser.
constexpr auto kParsers = make_parsers(std::make_index_sequence<std::variant_size_v<Record>>{});

}  // namespace

std::optional<RecordType> record_type_of(std::uint32_t id) {
  for (const RecordTypeInfo& info : kRecordTypes) {
    if (info.holds(id)) return info.type;
  }
  return std::nullopt;
}

std::expected<Record, ReadError> parse_record(RecordType type, ByteSpan bytes) {
  Reader reader(bytes);
  // The type must be an enumerator of RecordType, since its value is the index into the table.
  return kParsers[static_cast<std::size_t>(type)](reader);
}

std::expected<Record, ReadError> parse_record(RecordType type, ByteSpan bytes, const FieldSink& sink) {
  detail::FieldTrace trace(sink);
  Reader reader(bytes);
  // The reader gets the trace's address, so the trace is declared first and outlives it.
  reader.set_trace(&trace);
  return kParsers[static_cast<std::size_t>(type)](reader);
}

}  // namespace vennick::dat
