/*
 * Parses three fixed fields and then a counted list of 32-bit ids, stopping at the first read that
 * fails. Errors leave read_internal labelled with the field and the record they belong to.
 */
#include "vennick/dat/file_type/render_texture.hpp"

#include <utility>

#include "../field_trace.hpp"

namespace vennick::dat {

namespace {
constexpr std::string_view kRecord = "RenderTexture";
}  // namespace

// Reports its count and elements under whatever path the caller has open, and leaves naming the
// field in an error to the caller.
std::expected<std::vector<std::uint32_t>, ReadError> parse_texture_ids(Reader& reader) {
  auto count = [&] {
    detail::FieldScope scope(reader, "count");
    return reader.read_i32();
  }();
  if (!count) return std::unexpected(std::move(count.error()));
  // No buffer holds a negative number of ids: treat it as running out of data.
  if (*count < 0) return std::unexpected(ReadError::end_of_data());
  const std::uint64_t start = reader.position();
  // The count is known not to be negative here, so the cast keeps its value; -1 would have become
  // 18446744073709551615.
  auto ids = read_u32_values(reader, static_cast<std::uint64_t>(*count));
  // Elements are reported only once the whole list has been read. With the record at position 0
  // the ids start at 13, so "textures[1]" covers [17, 21).
  if (ids && reader.trace()) reader.trace()->elements(start, ids->size(), 4);
  return ids;
}

std::expected<RenderTexture, ReadError> RenderTexture::read_internal(Reader& reader) {
  RenderTexture record;

  using detail::FieldScope;
  auto id = [&] {
    FieldScope scope(reader, "id");
    return reader.read_u32();
  }();
  if (!id) return std::unexpected(std::move(id.error()).in_field("id", kRecord));
  record.id = *id;

  auto unknown = [&] {
    FieldScope scope(reader, "unknown");
    return reader.read_i32();
  }();
  if (!unknown) return std::unexpected(std::move(unknown.error()).in_field("unknown", kRecord));
  record.unknown = *unknown;

  auto unknown_byte = [&] {
    FieldScope scope(reader, "unknown_byte");
    return reader.read_u8();
  }();
  if (!unknown_byte) {
    return std::unexpected(std::move(unknown_byte.error()).in_field("unknown_byte", kRecord));
  }
  record.unknown_byte = *unknown_byte;

  auto textures = [&] {
    FieldScope scope(reader, "textures");
    return parse_texture_ids(reader);
  }();
  // One label covers a failed count, a negative count and a list that could not be read.
  if (!textures) return std::unexpected(std::move(textures.error()).in_field("textures", kRecord));
  record.textures = std::move(*textures);

  return record;
}

std::expected<RenderTexture, ReadError> RenderTexture::unpack(ByteSpan data) {
  Reader reader(data);
  return read_internal(reader);
}

}  // namespace vennick::dat
