#pragma once
/// The JSON API of `vdat serve`, apart from HTTP: each call takes what the
/// request named and returns a status and a body. docs/vdat.md documents
/// every endpoint.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "records/record_json.hpp"
#include "serve/byte_sources.hpp"
#include "serve/file_bytes.hpp"
#include "serve/served_archive.hpp"
#include "vennick/dat/bytes.hpp"

namespace vdat::serve {

/// A JSON answer: 200 with the object, or an error status with
/// {"error": sentence, "kind": kind}.
struct ApiReply {
  ApiReply() = default;
  ApiReply(int s, Json b) : status(s), body(std::move(b)) {}

  int status = 200;
  Json body;
  /// Set for an answer too large to hold: its JSON text, written out, in
  /// place of `body`.
  std::shared_ptr<const FileBytes> spooled;
};

/// Raw bytes to download, or the error that stopped them.
struct RawReply {
  ApiReply error;                          ///< status 200 when `bytes` is set
  std::shared_ptr<const FileBytes> bytes;  ///< read a piece at a time as it is sent
  std::string file_name;                   ///< "0x0E00001E.bin"
};

/// Query parameters by name (the first of each).
using QueryParam = std::function<std::optional<std::string>(const std::string& name)>;

/// Most entries one page of the file list returns.
inline constexpr std::uint64_t kMaxPageSize = 1000;
inline constexpr std::uint64_t kDefaultPageSize = 100;
/// Most list and map elements /fields reports (every other field is reported).
inline constexpr std::size_t kMaxFieldElements = 20'000;
/// Records larger than this are answered as JSON written out as it is made
/// (SpooledText), and at most kLargeRecordsAtOnce of them are read at once:
/// the JSON of a record as one value takes about fifteen times its bytes.
inline constexpr std::uint64_t kLargeRecordBytes = 1 << 20;
inline constexpr std::ptrdiff_t kLargeRecordsAtOnce = 2;

ApiReply api_error(int status, std::string message, std::string kind);

class ViewerApi {
 public:
  explicit ViewerApi(std::vector<ServedArchive> archives);

  /// GET /api/archives
  ApiReply archives() const;
  /// GET /api/archives/N/files
  ApiReply files(const std::string& archive, const QueryParam& query) const;
  /// GET /api/archives/N/files/ID[?record=0]: spooled for a record of more than kLargeRecordBytes.
  ApiReply file(const std::string& archive, const std::string& id, const QueryParam& query) const;
  /// GET /api/archives/N/files/ID/fields[?offset=O&limit=L][&at=O&length=L]
  ApiReply fields(const std::string& archive, const std::string& id, const QueryParam& query) const;
  /// GET /api/archives/N/files/ID/raw[?stored=1]
  RawReply raw(const std::string& archive, const std::string& id, bool stored) const;
  /// GET /api/archives/N/blocks: computed on the first request, then kept.
  ApiReply blocks(const std::string& archive) const;
  /// GET /api/diff: computed on the first request, then kept.
  ApiReply diff() const;

  std::size_t archive_count() const { return archives_.size(); }

 private:
  struct Target {
    const ServedArchive* archive = nullptr;
    const ServedEntry* entry = nullptr;
  };
  /// The archive and entry a path names, or the 400/404 reply.
  std::variant<Target, ApiReply> target(const std::string& archive, const std::string& id) const;
  const ServedArchive* archive_at(const std::string& index) const;

  std::vector<ServedArchive> archives_;
  ByteSources sources_;
  mutable std::counting_semaphore<kLargeRecordsAtOnce> large_records_{kLargeRecordsAtOnce};
  mutable std::deque<std::once_flag> blocks_once_;
  mutable std::vector<Json> blocks_;
  mutable std::once_flag diff_once_;
  mutable Json diff_;
};

}  // namespace vdat::serve
