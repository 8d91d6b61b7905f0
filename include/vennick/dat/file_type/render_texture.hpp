#pragma once
/// @file
/// RenderTexture: the record of every file whose id has the top byte 0x15,
/// listing the texture files that a render texture is made from.
///
/// Layout (little-endian, packed, no padding):
///
/// | off | size  | field        | type | meaning                                   |
/// |----:|-------|--------------|------|-------------------------------------------|
/// | 0   | 4     | id           | u32  | the record's own file id, not checked     |
/// | 4   | 4     | unknown      | i32  | kept as read                              |
/// | 8   | 1     | unknown_byte | u8   | kept as read                              |
/// | 9   | 4     | (count n)    | i32  | number of texture ids; negative is corrupt |
/// | 13  | 4 * n | textures     | u32  | texture file ids, in file order           |
///
/// A record takes 13 + 4n bytes; anything after it is ignored. The reader is
/// strict only about running out of bytes. It reads field by field, and a
/// failing field is named in the error's context, e.g.
/// "While parsing field 'textures' in RenderTexture".

#include <cstdint>
#include <expected>
#include <vector>

#include "vennick/dat/bytes.hpp"
#include "vennick/dat/error.hpp"
#include "vennick/dat/reader.hpp"
#include "vennick/dat/record_fields.hpp"

namespace vennick::dat {

/// The textures a render texture is made from (files 0x15xxxxxx); the layout is in render_texture.hpp.
struct RenderTexture {
  std::uint32_t id = 0;                 ///< the record's own file id, as stored
  std::int32_t unknown = 0;             ///< kept as read; its meaning is not known
  std::uint8_t unknown_byte = 0;        ///< kept as read; its meaning is not known
  std::vector<std::uint32_t> textures;  ///< texture file ids, in file order

  /// Reads the record from the start of one file's bytes.
  ///
  /// Fails only with EndOfData, in the context of the field it failed in
  /// ("While parsing field 'textures' in RenderTexture"): the bytes end
  /// before the record does, or the texture count is negative or promises
  /// more ids than remain.
  static std::expected<RenderTexture, ReadError> unpack(ByteSpan data);
  /// Reads the record at the cursor; fails as unpack() does.
  static std::expected<RenderTexture, ReadError> read_internal(Reader& reader);

  /// Equal when every field is.
  bool operator==(const RenderTexture&) const = default;
};

/// Reads the signed texture count and that many u32 ids. A negative count, or
/// one the remaining bytes cannot back, is EndOfData; the reservation never
/// exceeds remaining / 4. Errors come back bare, without context.
std::expected<std::vector<std::uint32_t>, ReadError> parse_texture_ids(Reader& reader);

/// The fields of a RenderTexture, in file order.
template <>
struct FieldsOf<RenderTexture> {
  /// The struct as every surface names it (the Python class).
  static constexpr std::string_view name = "RenderTexture";
  /// One line: what the struct holds, for schemas and docstrings.
  static constexpr std::string_view summary = "the texture files a render texture (top id byte 0x15) is made from";
  /// The fields, in file order.
  static constexpr auto fields = std::tuple{
      field("id", &RenderTexture::id, Notation::file_id, "the record's own file id, as stored"),
      field("unknown", &RenderTexture::unknown, Notation::decimal, "kept as read; its meaning is not known"),
      field("unknown_byte", &RenderTexture::unknown_byte, Notation::decimal, "kept as read; its meaning is not known"),
      field("textures", &RenderTexture::textures, Notation::file_id, "texture file ids, in file order"),
  };
};

}  // namespace vennick::dat
