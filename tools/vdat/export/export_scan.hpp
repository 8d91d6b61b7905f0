#pragma once
/// The pass every export format shares: each archive opened, each of its
/// entries read whole, hashed and parsed (on several threads, a batch at a
/// time, so that memory stays bounded whatever the archive's size), and
/// handed in id order to the format's writer. An archive that does not
/// open, a file that cannot be read whole and a record that does not parse
/// are handed on with the sentence vdat reports for them, and the pass goes
/// on, unless it is strict.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vennick/dat/database.hpp"
#include "vennick/dat/record.hpp"

namespace vdat::exporting {

/// SHA-256 of a file's expanded bytes.
using ContentHash = std::array<std::uint8_t, 32>;

/// Bytes as lowercase hex digits, two a byte (a hash, the header's version_string).
std::string hex(std::span<const std::uint8_t> bytes);

/// What the pass learned of one entry.
struct EntryResult {
  const vennick::dat::DatFileEntry* entry = nullptr;
  std::optional<vennick::dat::RecordType> type;  ///< by its id
  std::optional<std::uint64_t> expanded_size;    ///< when read whole
  std::optional<ContentHash> hash;               ///< when read whole
  std::optional<vennick::dat::Record> record;    ///< when of a record type and parsed
  std::string error;                             ///< why it was not read whole or did not parse; empty when it was
};

/// Where the pass hands what it read, in order: an archive, then its
/// entries by ascending id, then the next archive.
class ExportWriter {
 public:
  virtual ~ExportWriter() = default;
  /// Archive `key` (1, 2, ... in the order given) at `path`: `db` when it
  /// opened, else null and `error` says why.
  virtual void archive(std::int64_t key, const std::filesystem::path& path, const vennick::dat::DatDatabase* db,
                       std::string_view error) = 0;
  /// Entry `key` (1, 2, ... across every archive) of archive `archive`.
  virtual void entry(std::int64_t archive, std::int64_t key, const EntryResult& result) = 0;
};

struct ScanOptions {
  unsigned jobs = 0;    ///< threads that read, hash and parse; 0 = one per core
  bool strict = false;  ///< stop at the first failure
  /// Which entries to export, by their record type (none: of no type);
  /// empty: every entry.
  std::function<bool(std::optional<vennick::dat::RecordType>)> wanted;
};

struct ScanCounts {
  std::size_t archives = 0;
  std::size_t entries = 0;
  std::size_t failures = 0;  ///< archives that did not open, entries not read whole or not parsed
};

/// Runs the pass over `paths`. Fails only when strict, with the first
/// failure's sentence; what was handed to `writer` before it is then to be
/// thrown away.
std::expected<ScanCounts, std::string> scan_archives(std::span<const std::filesystem::path> paths, ExportWriter& writer,
                                                     const ScanOptions& options);

}  // namespace vdat::exporting
