#include "vennick/dat/file_type/name_filter_table.hpp"

#include <algorithm>
#include <utility>

#include "../field_trace.hpp"
#include "string_budget.hpp"
#include "vennick/dat/field_readers.hpp"
#include "vennick/dat/text_decode.hpp"

namespace vennick::dat {
namespace {

// At most 512 KiB of strings is spent on a list that turns out to fail.
constexpr std::uint32_t kGroupsReadWithoutCheck = 16384;

}  // namespace

std::expected<std::string, ReadError> read_unicode_string(Reader& reader) {
  auto length = read_compressed_u32(reader);
  if (!length) return std::unexpected(std::move(length.error()));

  // Two bytes per code unit, checked before anything is reserved; the length
  // can declare up to 2 GiB of units.
  const std::uint64_t byte_count = std::uint64_t{*length} * 2;
  auto bytes = reader.read_bytes(byte_count);
  if (!bytes) return std::unexpected(std::move(bytes.error()));

  std::vector<std::uint16_t> units(*length);
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = le::u16(bytes->data() + 2 * i);
  return decode_utf16_lossy(units);
}

namespace {

std::expected<NameFilterLanguageData, ReadError> read_language(Reader& reader, detail::StringBudget& budget) {
  using detail::FieldScope;
  NameFilterLanguageData block;

  const std::pair<const char*, std::uint32_t*> rules[] = {
      {"maximum_same_characters_in_a_row", &block.maximum_same_characters_in_a_row},
      {"maximum_vowels_in_a_row", &block.maximum_vowels_in_a_row},
      {"first_n_characters_must_have_a_vowel", &block.first_n_characters_must_have_a_vowel},
      {"vowel_containing_substring_length", &block.vowel_containing_substring_length},
  };
  for (auto [name, rule] : rules) {
    FieldScope scope(reader, name);
    auto value = reader.read_u32();
    if (!value) return std::unexpected(std::move(value.error()));
    *rule = *value;
  }

  auto extra = [&] {
    FieldScope scope(reader, "extra_allowed_characters");
    return read_unicode_string(reader);
  }();
  if (!extra) return std::unexpected(std::move(extra.error()));
  block.extra_allowed_characters = std::move(*extra);

  FieldScope groups(reader, "compound_letter_groups");
  auto group_count = [&] {
    FieldScope scope(reader, "count");
    return reader.read_u32();
  }();
  if (!group_count) return std::unexpected(std::move(group_count.error()));
  const std::uint64_t count_position = reader.position() - 4;
  const std::uint64_t list_start = reader.position();

  // A group costs a std::string (32 bytes) for as little as one byte of
  // input, so a count that claims many is read through once, keeping
  // nothing, before any is kept: a record that fails then costs no memory
  // for what it declared, and fails with the error the fill would meet. The
  // bytes the strings took are then held against the limit on strings
  // (string_limit.hpp); a shorter list is held against it once read.
  if (*group_count > kGroupsReadWithoutCheck) {
    Reader check = reader;
    for (std::uint32_t i = 0; i < *group_count; ++i) {
      if (auto group = read_unicode_string(check); !group) return std::unexpected(std::move(group.error()));
    }
    if (auto taken = budget.take(*group_count, check.position() - list_start, count_position); !taken) {
      return std::unexpected(std::move(taken.error()));
    }
  }
  // Every string takes at least its one-byte length, so the remaining bytes
  // bound how many can follow.
  block.compound_letter_groups.reserve(std::min<std::size_t>(*group_count, reader.remaining()));
  for (std::uint32_t i = 0; i < *group_count; ++i) {
    FieldScope element(reader, i, reader.position());
    auto group = read_unicode_string(reader);
    if (!group) return std::unexpected(std::move(group.error()));
    // Text that grew while it was decoded (a code unit can take three bytes
    // of UTF-8) may hold twice its size: it is kept at its size.
    group->shrink_to_fit();
    block.compound_letter_groups.push_back(std::move(*group));
  }
  if (*group_count <= kGroupsReadWithoutCheck) {
    if (auto taken = budget.take(*group_count, reader.position() - list_start, count_position); !taken) {
      return std::unexpected(std::move(taken.error()));
    }
  }
  return block;
}

}  // namespace

std::expected<NameFilterLanguageData, ReadError> NameFilterLanguageData::read_internal(Reader& reader) {
  detail::StringBudget budget;
  return read_language(reader, budget);
}

std::expected<NameFilterTable, ReadError> NameFilterTable::read_internal(Reader& reader) {
  using detail::FieldScope;
  NameFilterTable table;
  detail::StringBudget budget;

  auto id = [&] {
    FieldScope scope(reader, "id");
    return reader.read_u32();
  }();
  if (!id) return std::unexpected(std::move(id.error()));
  table.id = *id;

  FieldScope languages(reader, "language_data");
  auto count = [&] {
    FieldScope scope(reader, "count");
    return reader.read_u8();
  }();
  if (!count) return std::unexpected(std::move(count.error()));

  // The byte after the count takes no part in reading.
  if (auto ignored =
          [&] {
            FieldScope scope(reader, "unused_byte");
            return reader.read_u8();
          }();
      !ignored)
    return std::unexpected(std::move(ignored.error()));

  table.language_data.reserve(*count);  // at most 255
  for (unsigned i = 0; i < *count; ++i) {
    const std::uint64_t start = reader.position();
    auto key = reader.read_u32();
    if (!key) return std::unexpected(std::move(key.error()));
    FieldScope element(reader, *key, start);
    if (detail::FieldTrace* trace = reader.trace()) trace->field("key", start, start + 4);
    auto block = read_language(reader, budget);
    if (!block) return std::unexpected(std::move(block.error()));
    table.language_data.insert_or_assign(*key, std::move(*block));  // last one read wins
  }
  return table;
}

std::expected<NameFilterTable, ReadError> NameFilterTable::unpack(ByteSpan data) {
  Reader reader(data);
  return read_internal(reader);
}

}  // namespace vennick::dat
