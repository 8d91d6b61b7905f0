#include "vennick/dat/file_type/render_texture.hpp"

#include <utility>

namespace vennick::dat {

namespace {
constexpr std::string_view kRecord = "RenderTexture";
}  // namespace

std::expected<std::vector<std::uint32_t>, ReadError> parse_texture_ids(Reader& reader) {
  auto count = reader.read_i32();
  if (!count) return std::unexpected(std::move(count.error()));
  // No buffer holds a negative number of ids: treat it as running out of data.
  if (*count < 0) return std::unexpected(ReadError::end_of_data());
  return read_u32_values(reader, static_cast<std::uint64_t>(*count));
}

std::expected<RenderTexture, ReadError> RenderTexture::read_internal(Reader& reader) {
  RenderTexture record;

  auto id = reader.read_u32();
  if (!id) return std::unexpected(std::move(id.error()).in_field("id", kRecord));
  record.id = *id;

  auto unknown = reader.read_i32();
  if (!unknown) return std::unexpected(std::move(unknown.error()).in_field("unknown", kRecord));
  record.unknown = *unknown;

  auto unknown_byte = reader.read_u8();
  if (!unknown_byte) {
    return std::unexpected(std::move(unknown_byte.error()).in_field("unknown_byte", kRecord));
  }
  record.unknown_byte = *unknown_byte;

  auto textures = parse_texture_ids(reader);
  if (!textures) return std::unexpected(std::move(textures.error()).in_field("textures", kRecord));
  record.textures = std::move(*textures);

  return record;
}

std::expected<RenderTexture, ReadError> RenderTexture::unpack(ByteSpan data) {
  Reader reader(data);
  return read_internal(reader);
}

}  // namespace vennick::dat
