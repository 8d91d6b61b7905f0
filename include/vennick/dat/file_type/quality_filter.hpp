#pragma once
/// @file
/// QualityFilter: the record of every file whose id has the top 16 bits
/// 0x0E01: eleven lists of u32 stat ids, one per kind of stat.
///
/// Layout (all fields u32 little-endian, packed). The counts of the first
/// eight lists all come first, then those eight lists; then the counts of the
/// last three lists, then those three lists. S is the sum of the first eight
/// counts, T the sum of all eleven.
///
/// | off      | size        | field                                                                              |
/// |----------|-------------|------------------------------------------------------------------------------------|
/// | 0        | 4           | id (the record's own file id, not checked)                                         |
/// | 4 .. 32  | 8 x 4       | counts: int, int64, bool, float, did, iid, string, position                        |
/// | 36       | 4 * S       | int_stat_filter .. position_stat_filter, back to back in the order of the counts |
/// | 36 + 4S  | 4           | count of attribute_stat_filter                                                     |
/// | 40 + 4S  | 4           | count of attribute_2nd_stat_filter                                                 |
/// | 44 + 4S  | 4           | count of skill_stat_filter                                                         |
/// | 48 + 4S  | 4 * (T - S) | attribute, attribute_2nd, skill lists                                              |
///
/// A record takes 48 + 4T bytes; anything after it is ignored. Errors come
/// back bare (no context message): the only one is EndOfData.

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "vennick/dat/bytes.hpp"
#include "vennick/dat/error.hpp"
#include "vennick/dat/reader.hpp"
#include "vennick/dat/record_fields.hpp"

namespace vennick::dat {

/// Eleven lists of stat ids (files 0x0E01xxxx); the layout is in quality_filter.hpp.
struct QualityFilter {
  std::uint32_t id = 0;                                  ///< the record's own file id, as stored
  std::vector<std::uint32_t> int_stat_filter;            ///< integer stats
  std::vector<std::uint32_t> int64_stat_filter;          ///< 64-bit integer stats
  std::vector<std::uint32_t> bool_stat_filter;           ///< boolean stats
  std::vector<std::uint32_t> float_stat_filter;          ///< floating-point stats
  std::vector<std::uint32_t> did_stat_filter;            ///< data-id stats
  std::vector<std::uint32_t> iid_stat_filter;            ///< instance-id stats
  std::vector<std::uint32_t> string_stat_filter;         ///< string stats
  std::vector<std::uint32_t> position_stat_filter;       ///< position stats
  std::vector<std::uint32_t> attribute_stat_filter;      ///< attributes
  std::vector<std::uint32_t> attribute_2nd_stat_filter;  ///< secondary attributes
  std::vector<std::uint32_t> skill_stat_filter;          ///< skills

  /// The number of lists.
  static constexpr std::size_t kListCount = 11;

  /// One of the lists and its field name.
  struct NamedList {
    std::string_view name;                     ///< the field's name, e.g. "int_stat_filter"
    const std::vector<std::uint32_t>& values;  ///< the list itself
  };
  /// The eleven lists with their field names, in the order the record stores them.
  std::array<NamedList, kListCount> lists() const;

  /// Reads the record from the start of one file's bytes.
  ///
  /// Fails only with EndOfData, bare: the bytes end before the record does
  /// (a count promises more ids than remain).
  static std::expected<QualityFilter, ReadError> unpack(ByteSpan data);
  /// Reads the record at the cursor; fails as unpack() does.
  static std::expected<QualityFilter, ReadError> read_internal(Reader& reader);

  /// Equal when every field is.
  bool operator==(const QualityFilter&) const = default;
};

/// Reads `count` little-endian u32 values.
///
/// Fails only with EndOfData, when fewer than 4 * count bytes remain. The
/// reservation never exceeds remaining / 4, so a corrupt count fails without
/// a large allocation.
std::expected<std::vector<std::uint32_t>, ReadError> read_u32_array(Reader& reader, std::uint32_t count);

/// The fields of a QualityFilter, in the order of its lists().
template <>
struct FieldsOf<QualityFilter> {
  /// The struct as every surface names it (the Python class).
  static constexpr std::string_view name = "QualityFilter";
  /// One line: what the struct holds, for schemas and docstrings.
  static constexpr std::string_view summary = "eleven lists of stat ids (files whose id has the top 16 bits 0x0E01)";
  /// The fields, in file order.
  static constexpr auto fields = std::tuple{
      field("id", &QualityFilter::id, Notation::file_id, "the record's own file id, as stored"),
      field("int_stat_filter", &QualityFilter::int_stat_filter, Notation::decimal, "integer stats",
            TextLayout::one_line),
      field("int64_stat_filter", &QualityFilter::int64_stat_filter, Notation::decimal, "64-bit integer stats",
            TextLayout::one_line),
      field("bool_stat_filter", &QualityFilter::bool_stat_filter, Notation::decimal, "boolean stats",
            TextLayout::one_line),
      field("float_stat_filter", &QualityFilter::float_stat_filter, Notation::decimal, "floating-point stats",
            TextLayout::one_line),
      field("did_stat_filter", &QualityFilter::did_stat_filter, Notation::decimal, "data-id stats",
            TextLayout::one_line),
      field("iid_stat_filter", &QualityFilter::iid_stat_filter, Notation::decimal, "instance-id stats",
            TextLayout::one_line),
      field("string_stat_filter", &QualityFilter::string_stat_filter, Notation::decimal, "string stats",
            TextLayout::one_line),
      field("position_stat_filter", &QualityFilter::position_stat_filter, Notation::decimal, "position stats",
            TextLayout::one_line),
      field("attribute_stat_filter", &QualityFilter::attribute_stat_filter, Notation::decimal, "attributes",
            TextLayout::one_line),
      field("attribute_2nd_stat_filter", &QualityFilter::attribute_2nd_stat_filter, Notation::decimal,
            "secondary attributes", TextLayout::one_line),
      field("skill_stat_filter", &QualityFilter::skill_stat_filter, Notation::decimal, "skills", TextLayout::one_line),
  };
};

}  // namespace vennick::dat
