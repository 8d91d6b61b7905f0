#pragma once
/// @file
/// The record types the library parses, in one table: each type's name, the
/// ids whose files hold it, and its parser.
///
/// | type            | ids                |
/// |-----------------|--------------------|
/// | RenderTexture   | top byte 0x15      |
/// | QualityFilter   | top 16 bits 0x0E01 |
/// | TabooTable      | 0x0E00001E         |
/// | NameFilterTable | 0x0E000020         |
/// | BadData         | 0x0E00001A         |
///
/// A new type is one enumerator, one alternative of Record and one row of
/// kRecordTypes, all in the same position; docs/adding-a-record-type.md lists
/// what else it touches.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "vennick/dat/bytes.hpp"
#include "vennick/dat/error.hpp"
#include "vennick/dat/field_span.hpp"
#include "vennick/dat/file_type/bad_data.hpp"
#include "vennick/dat/file_type/name_filter_table.hpp"
#include "vennick/dat/file_type/quality_filter.hpp"
#include "vennick/dat/file_type/render_texture.hpp"
#include "vennick/dat/file_type/taboo_table.hpp"

namespace vennick::dat {

/// A record type; the value is the index of its alternative in Record and of
/// its row in kRecordTypes.
enum class RecordType : std::uint8_t {
  RenderTexture,    ///< vennick::dat::RenderTexture
  QualityFilter,    ///< vennick::dat::QualityFilter
  TabooTable,       ///< vennick::dat::TabooTable
  NameFilterTable,  ///< vennick::dat::NameFilterTable
  BadData,          ///< vennick::dat::BadData
};

/// One parsed record of any type.
using Record = std::variant<RenderTexture, QualityFilter, TabooTable, NameFilterTable, BadData>;

/// The C++ type of the records of `type`.
template <RecordType type>
using RecordOf = std::variant_alternative_t<static_cast<std::size_t>(type), Record>;

/// What the library knows of a record type.
struct RecordTypeInfo {
  RecordType type;           ///< the enumerator
  std::string_view name;     ///< "RenderTexture", as in messages and the Python class
  std::uint32_t id_mask;     ///< the bits of an id that decide the type
  std::uint32_t id_value;    ///< what those bits are for this type
  std::string_view id_rule;  ///< the rule for messages: "top byte 0x15", "0x0E00001E"

  /// Whether files under `id` hold records of this type.
  constexpr bool holds(std::uint32_t id) const { return (id & id_mask) == id_value; }
  /// The one id of a type kept under a single id; nothing for a range.
  constexpr std::optional<std::uint32_t> fixed_id() const {
    if (id_mask == 0xFFFFFFFFu) return id_value;
    return std::nullopt;
  }
};

/// Every record type, in the order of RecordType. No two rules hold the same id.
inline constexpr std::array<RecordTypeInfo, std::variant_size_v<Record>> kRecordTypes = {{
    {RecordType::RenderTexture, "RenderTexture", 0xFF000000u, 0x15000000u, "top byte 0x15"},
    {RecordType::QualityFilter, "QualityFilter", 0xFFFF0000u, 0x0E010000u, "top 16 bits 0x0E01"},
    {RecordType::TabooTable, "TabooTable", 0xFFFFFFFFu, 0x0E00001Eu, "0x0E00001E"},
    {RecordType::NameFilterTable, "NameFilterTable", 0xFFFFFFFFu, 0x0E000020u, "0x0E000020"},
    {RecordType::BadData, "BadData", 0xFFFFFFFFu, 0x0E00001Au, "0x0E00001A"},
}};

/// The row of `type`.
constexpr const RecordTypeInfo& record_type_info(RecordType type) {
  return kRecordTypes[static_cast<std::size_t>(type)];
}

/// "RenderTexture", "QualityFilter", ...
constexpr std::string_view record_type_name(RecordType type) { return record_type_info(type).name; }

/// The type whose records live under `id`, if any.
std::optional<RecordType> record_type_of(std::uint32_t id);

/// The type of a parsed record.
constexpr RecordType type_of(const Record& record) { return static_cast<RecordType>(record.index()); }

/// Parses one file's bytes with the parser of `type` (its unpack).
///
/// Fails as that unpack does: with EndOfData for every type, and with
/// Assertion for a TabooTable whose pattern length prefix is too long.
std::expected<Record, ReadError> parse_record(RecordType type, ByteSpan bytes);

/// Same as parse_record(type, bytes), also telling `sink` where each field
/// lies (field_span.hpp). A parse that fails has reported the fields it read
/// before the failure. The plain overload builds no paths. Fails as
/// parse_record(type, bytes) does.
std::expected<Record, ReadError> parse_record(RecordType type, ByteSpan bytes, const FieldSink& sink);

}  // namespace vennick::dat
