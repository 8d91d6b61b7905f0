/*
 * Sorts file ids into the record types and parses a file's bytes into the Record variant. An id
 * goes through record_type_of, and the RecordType it yields picks the parser in parse_record. The
 * switches name each enumerator and have no default, so a new RecordType needs a case in all of
 * them.
 */
#include "records/record.hpp"

#include <utility>

namespace vdat {

using namespace vennick::dat;

std::optional<RecordType> record_type_of(std::uint32_t id) {
  if (id == kTabooTableId) return RecordType::TabooTable;
  if (id == kNameFilterTableId) return RecordType::NameFilterTable;
  if (id == kBadDataId) return RecordType::BadData;
  // The fixed ids start with 0x0E00, not 0x0E01, so no id fits two rules: 0x0E010003 masks to
  // 0x0E010000 and is a QualityFilter.
  if ((id & 0xFFFF0000u) == 0x0E010000u) return RecordType::QualityFilter;
  if ((id >> 24) == 0x15u) return RecordType::RenderTexture;
  return std::nullopt;
}

std::string_view type_name(RecordType type) {
  switch (type) {
    case RecordType::RenderTexture:
      return "RenderTexture";
    case RecordType::QualityFilter:
      return "QualityFilter";
    case RecordType::TabooTable:
      return "TabooTable";
    case RecordType::NameFilterTable:
      return "NameFilterTable";
    case RecordType::BadData:
      return "BadData";
  }
  // Reaching this is undefined behaviour, so `type` must be one of the enumerators.
  std::unreachable();
}

std::string_view id_rule(RecordType type) {
  switch (type) {
    case RecordType::RenderTexture:
      return "top byte 0x15";
    case RecordType::QualityFilter:
      return "top 16 bits 0x0E01";
    case RecordType::TabooTable:
      return "0x0E00001E";
    case RecordType::NameFilterTable:
      return "0x0E000020";
    case RecordType::BadData:
      return "0x0E00001A";
  }
  std::unreachable();
}

namespace {
// Returns the parser's error unchanged; on success the type T itself selects the Record
// alternative.
template <typename T>
std::expected<Record, ReadError> parse_as(ByteSpan bytes) {
  auto record = T::unpack(bytes);
  if (!record) return std::unexpected(std::move(record.error()));
  return Record(std::move(*record));
}
}  // namespace

std::expected<Record, ReadError> parse_record(RecordType type, ByteSpan bytes) {
  switch (type) {
    case RecordType::RenderTexture:
      return parse_as<RenderTexture>(bytes);
    case RecordType::QualityFilter:
      return parse_as<QualityFilter>(bytes);
    case RecordType::TabooTable:
      return parse_as<TabooTable>(bytes);
    case RecordType::NameFilterTable:
      return parse_as<NameFilterTable>(bytes);
    case RecordType::BadData:
      return parse_as<BadData>(bytes);
  }
  std::unreachable();
}

}  // namespace vdat
