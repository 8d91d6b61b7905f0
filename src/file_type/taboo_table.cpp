#include "vennick/dat/file_type/taboo_table.hpp"

#include <algorithm>
#include <utility>

#include "../field_trace.hpp"
#include "string_budget.hpp"
#include "vennick/dat/field_readers.hpp"

namespace vennick::dat {
namespace {

// At most 512 KiB of strings is spent on a list that turns out to fail.
constexpr std::uint32_t kPatternsReadWithoutCheck = 16384;

std::expected<TabooTableEntry, ReadError> read_entry(Reader& reader, detail::StringBudget& budget) {
  using detail::FieldScope;
  TabooTableEntry entry;

  auto unknown1 = [&] {
    FieldScope scope(reader, "unknown1");
    return reader.read_u32();
  }();
  if (!unknown1) return std::unexpected(std::move(unknown1.error()));
  entry.unknown1 = *unknown1;

  auto unknown2 = [&] {
    FieldScope scope(reader, "unknown2");
    return reader.read_u16();
  }();
  if (!unknown2) return std::unexpected(std::move(unknown2.error()));
  entry.unknown2 = *unknown2;

  FieldScope patterns(reader, "banned_patterns");
  auto count = [&] {
    FieldScope scope(reader, "count");
    return reader.read_u32();
  }();
  if (!count) return std::unexpected(std::move(count.error()));
  const std::uint64_t count_position = reader.position() - 4;
  const std::uint64_t list_start = reader.position();

  // A pattern costs a std::string (32 bytes) for as little as one byte of
  // input, so a count that claims many is read through once, keeping
  // nothing, before any is kept: a record that fails then costs no memory
  // for what it declared, and fails with the error the fill would meet. The
  // bytes the strings took are then held against the limit on strings
  // (string_limit.hpp); a shorter list is held against it once read.
  if (*count > kPatternsReadWithoutCheck) {
    Reader check = reader;
    for (std::uint32_t i = 0; i < *count; ++i) {
      if (auto pattern = read_dotnet_string(check); !pattern) return std::unexpected(std::move(pattern.error()));
    }
    if (auto taken = budget.take(*count, check.position() - list_start, count_position); !taken) {
      return std::unexpected(std::move(taken.error()));
    }
  }
  // Every pattern takes at least its one-byte prefix, so the remaining bytes
  // bound how many can follow.
  entry.banned_patterns.reserve(std::min<std::size_t>(*count, reader.remaining()));
  for (std::uint32_t i = 0; i < *count; ++i) {
    FieldScope element(reader, i, reader.position());
    auto pattern = read_dotnet_string(reader);
    if (!pattern) return std::unexpected(std::move(pattern.error()));
    // Text that grew while it was decoded (a byte of windows-1252 can take
    // three of UTF-8) may hold twice its size: it is kept at its size.
    pattern->shrink_to_fit();
    entry.banned_patterns.push_back(std::move(*pattern));
  }
  if (*count <= kPatternsReadWithoutCheck) {
    if (auto taken = budget.take(*count, reader.position() - list_start, count_position); !taken) {
      return std::unexpected(std::move(taken.error()));
    }
  }
  return entry;
}

}  // namespace

std::expected<TabooTableEntry, ReadError> TabooTableEntry::read_internal(Reader& reader) {
  detail::StringBudget budget;
  return read_entry(reader, budget);
}

std::expected<TabooTable, ReadError> TabooTable::read_internal(Reader& reader) {
  using detail::FieldScope;
  TabooTable table;
  detail::StringBudget budget;

  auto id = [&] {
    FieldScope scope(reader, "id");
    return reader.read_u32();
  }();
  if (!id) return std::unexpected(std::move(id.error()));
  table.id = *id;

  // The byte before the count takes no part in reading.
  if (auto ignored =
          [&] {
            FieldScope scope(reader, "unused_byte");
            return reader.read_u8();
          }();
      !ignored)
    return std::unexpected(std::move(ignored.error()));

  FieldScope entries(reader, "entries");
  auto length = [&] {
    FieldScope scope(reader, "count");
    return reader.read_u8();
  }();
  if (!length) return std::unexpected(std::move(length.error()));

  table.entries.reserve(*length);  // at most 255
  for (unsigned i = 0; i < *length; ++i) {
    const std::uint64_t start = reader.position();
    auto key = reader.read_u32();
    if (!key) return std::unexpected(std::move(key.error()));
    FieldScope element(reader, *key, start);
    if (detail::FieldTrace* trace = reader.trace()) trace->field("key", start, start + 4);
    auto entry = read_entry(reader, budget);
    if (!entry) return std::unexpected(std::move(entry.error()));
    table.entries.insert_or_assign(*key, std::move(*entry));  // last one read wins
  }
  return table;
}

std::expected<TabooTable, ReadError> TabooTable::unpack(ByteSpan data) {
  Reader reader(data);
  return read_internal(reader);
}

}  // namespace vennick::dat
