#pragma once
/// An archive as the viewer serves it: opened once at start, read-only, with
/// what every page asks for worked out up front (expanded sizes, orders for
/// sorting, counts by type and prefix), so that a request only reads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/record_json.hpp"
#include "vennick/dat/database.hpp"

namespace vdat::serve {

/// One directory entry with what the file list shows beside it.
struct ServedEntry {
  const vennick::dat::DatFileEntry* entry = nullptr;
  std::optional<std::uint64_t> expanded_size;  ///< nothing when the size prefix cannot be read
};

/// The orders the file list sorts by.
enum class EntryOrder : std::uint8_t { Id, Size, Stored, Timestamp };

class ServedArchive {
 public:
  ServedArchive(std::filesystem::path path, vennick::dat::DatDatabase db);

  const std::filesystem::path& path() const { return path_; }
  const vennick::dat::DatDatabase& db() const { return db_; }
  /// Every entry in ascending id order.
  const std::vector<ServedEntry>& entries() const { return entries_; }
  /// Indexes into entries() in ascending `order` (ties by id).
  const std::vector<std::uint32_t>& order(EntryOrder order) const;
  /// The entry of `id`, if the archive holds it.
  const ServedEntry* find(std::uint32_t id) const;

  /// The header, the counts and the pictures' data of the overview.
  const Json& summary() const { return summary_; }

 private:
  void build_summary();

  std::filesystem::path path_;
  vennick::dat::DatDatabase db_;
  std::vector<ServedEntry> entries_;
  std::vector<std::uint32_t> by_size_;
  std::vector<std::uint32_t> by_stored_;
  std::vector<std::uint32_t> by_timestamp_;
  std::vector<std::uint32_t> by_id_;
  Json summary_;
};

/// {"id": 1, "id_hex": "0x00000001", "type": "RenderTexture" | null, "bit_flags", "compressed",
///  "offset", "stored_size", "size" (expanded; null when unknown), "timestamp", "version"}
Json entry_to_json(const ServedEntry& entry);

/// The header as JSON: every field as stored; version_string as text (bytes
/// up to the first zero, invalid UTF-8 replaced) and as hex.
Json header_to_json(const vennick::dat::DatHeader& header);

}  // namespace vdat::serve
