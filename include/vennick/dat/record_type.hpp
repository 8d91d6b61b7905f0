#pragma once
/// @file
/// The registry of record types: each type's name and the ids whose files
/// hold it, without the parsers (record.hpp adds them, and parse_record).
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
/// what else it touches. This header names the parsers' types without their
/// definitions, so that a unit that only asks which type an id holds, or
/// declares a function returning a Record, is not rebuilt when a parser's
/// header changes; a unit that looks inside a Record includes record.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace vennick::dat {

struct RenderTexture;
struct QualityFilter;
struct TabooTable;
struct NameFilterTable;
struct BadData;

/// A record type; the value is the index of its alternative in Record and of
/// its row in kRecordTypes.
enum class RecordType : std::uint8_t {
  RenderTexture,    ///< vennick::dat::RenderTexture
  QualityFilter,    ///< vennick::dat::QualityFilter
  TabooTable,       ///< vennick::dat::TabooTable
  NameFilterTable,  ///< vennick::dat::NameFilterTable
  BadData,          ///< vennick::dat::BadData
};

/// One parsed record of any type. Holding or visiting one needs the parsers'
/// definitions: include record.hpp.
using Record = std::variant<RenderTexture, QualityFilter, TabooTable, NameFilterTable, BadData>;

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

}  // namespace vennick::dat
