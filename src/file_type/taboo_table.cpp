#include "vennick/dat/file_type/taboo_table.hpp"

#include <algorithm>
#include <utility>

#include "vennick/dat/field_readers.hpp"

namespace vennick::dat {
namespace {

// At most 512 KiB of strings is spent on a list that turns out to fail.
constexpr std::uint32_t kPatternsReadWithoutCheck = 16384;

}  // namespace

std::expected<TabooTableEntry, ReadError> TabooTableEntry::read_internal(Reader& reader) {
  TabooTableEntry entry;

  auto unknown1 = reader.read_u32();
  if (!unknown1) return std::unexpected(std::move(unknown1.error()));
  entry.unknown1 = *unknown1;

  auto unknown2 = reader.read_u16();
  if (!unknown2) return std::unexpected(std::move(unknown2.error()));
  entry.unknown2 = *unknown2;

  auto count = reader.read_u32();
  if (!count) return std::unexpected(std::move(count.error()));

  // A pattern costs a std::string (32 bytes) for as little as one byte of
  // input, so a count that claims many is read through once, keeping
  // nothing, before any is kept: a record that fails then costs no memory
  // for what it declared, and fails with the error the fill would meet.
  if (*count > kPatternsReadWithoutCheck) {
    Reader check = reader;
    for (std::uint32_t i = 0; i < *count; ++i) {
      if (auto pattern = read_dotnet_string(check); !pattern) return std::unexpected(std::move(pattern.error()));
    }
  }
  // Every pattern takes at least its one-byte prefix, so the remaining bytes
  // bound how many can follow.
  entry.banned_patterns.reserve(std::min<std::size_t>(*count, reader.remaining()));
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto pattern = read_dotnet_string(reader);
    if (!pattern) return std::unexpected(std::move(pattern.error()));
    entry.banned_patterns.push_back(std::move(*pattern));
  }
  return entry;
}

std::expected<TabooTable, ReadError> TabooTable::read_internal(Reader& reader) {
  TabooTable table;

  auto id = reader.read_u32();
  if (!id) return std::unexpected(std::move(id.error()));
  table.id = *id;

  // The byte before the count takes no part in reading.
  if (auto ignored = reader.read_u8(); !ignored) return std::unexpected(std::move(ignored.error()));

  auto length = reader.read_u8();
  if (!length) return std::unexpected(std::move(length.error()));

  table.entries.reserve(*length);  // at most 255
  for (unsigned i = 0; i < *length; ++i) {
    auto key = reader.read_u32();
    if (!key) return std::unexpected(std::move(key.error()));
    auto entry = TabooTableEntry::read_internal(reader);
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
