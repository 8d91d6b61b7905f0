#pragma once
/// The five record types the tool can parse, and which ids hold them:
///
///   RenderTexture    top byte 0x15
///   QualityFilter    top 16 bits 0x0E01
///   TabooTable       0x0E00001E
///   NameFilterTable  0x0E000020
///   BadData          0x0E00001A

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "vennick/dat/bytes.hpp"
#include "vennick/dat/error.hpp"
#include "vennick/dat/file_type/bad_data.hpp"
#include "vennick/dat/file_type/name_filter_table.hpp"
#include "vennick/dat/file_type/quality_filter.hpp"
#include "vennick/dat/file_type/render_texture.hpp"
#include "vennick/dat/file_type/taboo_table.hpp"

namespace vdat {

/// In the order of Record's alternatives.
enum class RecordType : std::uint8_t { RenderTexture, QualityFilter, TabooTable, NameFilterTable, BadData };

inline constexpr std::array<RecordType, 5> kRecordTypes = {RecordType::RenderTexture, RecordType::QualityFilter,
                                                           RecordType::TabooTable, RecordType::NameFilterTable,
                                                           RecordType::BadData};

inline constexpr std::uint32_t kTabooTableId = 0x0E00001E;
inline constexpr std::uint32_t kNameFilterTableId = 0x0E000020;
inline constexpr std::uint32_t kBadDataId = 0x0E00001A;

using Record = std::variant<vennick::dat::RenderTexture, vennick::dat::QualityFilter, vennick::dat::TabooTable,
                            vennick::dat::NameFilterTable, vennick::dat::BadData>;

/// The type whose records live under `id`, if any.
std::optional<RecordType> record_type_of(std::uint32_t id);

/// "RenderTexture", "QualityFilter", ...
std::string_view type_name(RecordType type);

/// Which ids hold the type, for messages: "top byte 0x15", "0x0E00001E".
std::string_view id_rule(RecordType type);

/// Parses one file's bytes with the parser of `type`.
std::expected<Record, vennick::dat::ReadError> parse_record(RecordType type, vennick::dat::ByteSpan bytes);

}  // namespace vdat
