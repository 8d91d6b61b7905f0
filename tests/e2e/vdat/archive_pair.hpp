#pragma once
/// Two archives built side by side, and what `vdat diff` must find between
/// them: each call adds one file to one or both archives and records the
/// class the tool must put it in, so a test compares the tool's JSON with
/// what the pair was built to differ in.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "support/temp_dir.hpp"
#include "writer/archive_writer.hpp"

namespace vennick::dat::testing {

/// Which archive of a pair.
enum class PairSide : std::uint8_t { Old, New, Both };

class ArchivePair {
 public:
  using Json = nlohmann::ordered_json;

  /// The same file, with the same entry fields, in both archives.
  ArchivePair& same(std::uint32_t id, const Bytes& data, const FileOptions& options = {});
  /// In NEW only.
  ArchivePair& added(std::uint32_t id, const Bytes& data, const FileOptions& options = {});
  /// In OLD only.
  ArchivePair& removed(std::uint32_t id, const Bytes& data, const FileOptions& options = {});
  /// In both, other bytes (expanded); the entry fields may differ too, and
  /// are listed with the change.
  ArchivePair& changed(std::uint32_t id, const Bytes& old_data, const Bytes& new_data,
                       const FileOptions& old_options = {}, const FileOptions& new_options = {});
  /// In both with the same bytes; the options differ in bit_flags (the
  /// compressed flag included), timestamp or version.
  ArchivePair& restamped(std::uint32_t id, const Bytes& data, const FileOptions& old_options,
                         const FileOptions& new_options);
  /// Stored in the archives `present` names, with its chain pointing past
  /// the end of the file in those `damaged` names.
  ArchivePair& unreadable(std::uint32_t id, const Bytes& data, PairSide damaged, PairSide present = PairSide::Both);

  /// Each archive's header, to set before the archives are written. The
  /// expected JSON has no header changes: a test that makes some checks them
  /// itself.
  DatHeader& old_header() { return old_builder_.header(); }
  DatHeader& new_header() { return new_builder_.header(); }

  /// Builds and writes both archives into a temporary directory that lives
  /// as long as the pair; later calls return the same paths.
  const std::filesystem::path& old_path();
  const std::filesystem::path& new_path();

  /// The JSON `vdat diff --json` must write, without "old" and "new" and
  /// without the unreadable items' error texts and the items' lines (see
  /// without_error_texts).
  Json expected_json() const;
  /// 0 when nothing differs, 1 when something does, 2 when a file is unreadable.
  int expected_status() const;

  /// A copy of `diff` (the tool's JSON) without "old", "new", the
  /// unreadable items' "error" and "new_error" and each item's "text", for
  /// comparison with expected_json().
  static Json without_error_texts(Json diff);

 private:
  void claim(std::uint32_t id);
  void write();

  ArchiveBuilder old_builder_;
  ArchiveBuilder new_builder_;
  std::vector<std::uint32_t> damaged_old_;
  std::vector<std::uint32_t> damaged_new_;
  std::set<std::uint32_t> ids_;
  std::map<std::uint32_t, Json> added_, removed_, changed_, metadata_, unreadable_;
  std::uint64_t unchanged_ = 0;
  std::unique_ptr<TempDir> dir_;
  std::filesystem::path old_path_;
  std::filesystem::path new_path_;
};

}  // namespace vennick::dat::testing
