#pragma once
/// @file
/// Parsed records: the Record variant with every parser's type complete, and
/// parse_record, which parses a file's bytes as the type the registry
/// (record_type.hpp) names.

#include <cstddef>
#include <expected>
#include <variant>

#include "vennick/dat/bytes.hpp"
#include "vennick/dat/error.hpp"
#include "vennick/dat/field_span.hpp"
#include "vennick/dat/file_type/bad_data.hpp"
#include "vennick/dat/file_type/name_filter_table.hpp"
#include "vennick/dat/file_type/quality_filter.hpp"
#include "vennick/dat/file_type/render_texture.hpp"
#include "vennick/dat/file_type/taboo_table.hpp"
#include "vennick/dat/record_type.hpp"

namespace vennick::dat {

/// The C++ type of the records of `type`.
template <RecordType type>
using RecordOf = std::variant_alternative_t<static_cast<std::size_t>(type), Record>;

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
