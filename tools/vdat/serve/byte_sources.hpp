#pragma once
/// Where /raw answers get their bytes, so that memory and reads follow what
/// is sent, not the file: a stored chain of more than a piece is read in
/// place, a piece at a time (its blocks found once and kept), a smaller one
/// whole, and a compressed file's expansion
/// is made once and shared by every answer that sends it, the latest ones
/// kept within a memory bound.

#include <cstdint>
#include <expected>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "serve/file_bytes.hpp"
#include "serve/served_archive.hpp"
#include "vennick/dat/error.hpp"

namespace vdat::serve {

/// Why a file's bytes cannot be served.
struct ReadFailure {
  vennick::dat::DatError error;  ///< a short expansion carries its sizes itself
};

using FileSource = std::expected<std::shared_ptr<const FileBytes>, ReadFailure>;

class ByteSources {
 public:
  /// The bytes `entry` stores, as they lie in the archive.
  FileSource stored(const ServedArchive& archive, const vennick::dat::DatFileEntry& entry) const;
  /// The file's bytes: stored() for an uncompressed file; for a compressed
  /// one its whole expansion, refused (DecompressionFailed) when it is
  /// shorter than its prefix declares.
  FileSource expanded(const ServedArchive& archive, const vennick::dat::DatFileEntry& entry) const;

 private:
  // Chains by where they start; expansions by archive and id. Each kept
  // list drops its oldest first.
  using ChainKey = std::tuple<const ServedArchive*, std::uint32_t, std::uint32_t>;
  using FileKey = std::pair<const ServedArchive*, std::uint32_t>;
  mutable std::mutex mutex_;
  mutable std::map<ChainKey, std::shared_ptr<const FileBytes>> chains_;
  mutable std::list<ChainKey> chain_order_;
  mutable std::map<FileKey, std::weak_ptr<const FileBytes>> expansions_;
  mutable std::list<std::shared_ptr<const FileBytes>> kept_;
  mutable std::uint64_t kept_bytes_ = 0;
};

}  // namespace vdat::serve
