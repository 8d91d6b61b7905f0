/*
 * Parses a record made of an id and a table of 32-bit pairs, handing one Reader through every step
 * so that each read starts where the last ended. The first read that fails ends the parse and its
 * error is returned in place of a partial record.
 */
#include "vennick/dat/file_type/bad_data.hpp"

#include <algorithm>
#include <utility>

#include "../field_trace.hpp"

namespace vennick::dat {

std::expected<std::unordered_map<std::uint32_t, std::uint32_t>, ReadError> parse_packed_hash_table(Reader& reader) {
  using detail::FieldScope;
  auto count = [&] {
    FieldScope scope(reader, "count");
    return reader.read_u16();
  }();
  if (!count) return std::unexpected(std::move(count.error()));

  // The bucket size plays no part in reading.
  if (auto bucket_size =
          [&] {
            FieldScope scope(reader, "bucket_size");
            return reader.read_u16();
          }();
      !bucket_size) {
    return std::unexpected(std::move(bucket_size.error()));
  }

  std::unordered_map<std::uint32_t, std::uint32_t> pairs;
  // A pair takes 8 bytes; the count is at most 65535 anyway.
  pairs.reserve(std::min<std::size_t>(*count, reader.remaining() / 8));
  for (unsigned i = 0; i < *count; ++i) {
    const std::uint64_t start = reader.position();
    auto key = reader.read_u32();
    if (!key) return std::unexpected(std::move(key.error()));
    // The key names this scope, so it has to be read first; `start` was taken before it so that
    // the span covers key and value. With the record at position 0, the first pair starts at 8,
    // and key 7 is reported as "bad[7]" over [8, 16).
    FieldScope pair(reader, *key, start);
    auto value = reader.read_u32();
    if (!value) return std::unexpected(std::move(value.error()));
    pairs.insert_or_assign(*key, *value);  // last one read wins
  }
  return pairs;
}

std::expected<BadData, ReadError> BadData::read_internal(Reader& reader) {
  BadData record;

  auto id = [&] {
    detail::FieldScope scope(reader, "id");
    return reader.read_u32();
  }();
  if (!id) return std::unexpected(std::move(id.error()));
  record.id = *id;

  // This scope stays open during the table parse, which puts "bad" in front of the paths reported
  // there, as in "bad.count".
  auto bad = [&] {
    detail::FieldScope scope(reader, "bad");
    return parse_packed_hash_table(reader);
  }();
  if (!bad) return std::unexpected(std::move(bad.error()));
  record.bad = std::move(*bad);

  return record;
}

std::expected<BadData, ReadError> BadData::unpack(ByteSpan data) {
  Reader reader(data);
  return read_internal(reader);
}

}  // namespace vennick::dat
