#pragma once
/// @file
/// FileReader: reading many files of one archive on one thread, with read-ahead.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "vennick/dat/bytes.hpp"
#include "vennick/dat/database.hpp"
#include "vennick/dat/error.hpp"

namespace vennick::dat {

/// Reads files of one DatDatabase, keeping a window of archive bytes between
/// calls: a pass over many files in storage order is read ahead of in large
/// steps, and a fragmented chain in a few calls. Results and errors are
/// those of the database's own reads, which keep nothing between calls.
///
/// A reader is used by one thread at a time: keep one per worker thread.
/// It refers to its database as an iterator does to its container: it must
/// not outlive it, nor be used once the database has been moved from or
/// assigned to (make a new reader then).
class FileReader {
 public:
  /// A reader of `db`, holding no bytes yet (its window is allocated as it reads).
  explicit FileReader(const DatDatabase& db);
  FileReader(FileReader&&) noexcept;                  ///< takes the window; the source reads on without one
  FileReader& operator=(FileReader&&) noexcept;       ///< takes the window
  FileReader(const FileReader&) = delete;             ///< one window per reader
  FileReader& operator=(const FileReader&) = delete;  ///< one window per reader
  ~FileReader();                                      ///< frees the window

  /// As DatDatabase::get_file, through the window.
  ///
  /// Same bytes and errors: NotFound, Io or Corruption, and the same
  /// unchecked expansion (DatDatabase::get_whole_file is the checked read).
  std::expected<Bytes, DatError> get_file(std::uint32_t id);
  /// As DatDatabase::get_file_into, through the window.
  ///
  /// Same errors as get_file; on error `out` holds unspecified bytes.
  std::expected<void, DatError> get_file_into(std::uint32_t id, Bytes& out);
  /// As DatDatabase::get_whole_file: a compressed file that expands short
  /// of its declared size fails with DecompressionFailed(id).
  std::expected<Bytes, DatError> get_whole_file(std::uint32_t id);
  /// As DatDatabase::get_whole_file_into (on DecompressionFailed `out`
  /// holds the bytes the stream expands to).
  std::expected<void, DatError> get_whole_file_into(std::uint32_t id, Bytes& out);
  /// As DatDatabase::read_file_data_into, into `out` (resized to `size`).
  ///
  /// Same errors: Io or Corruption, as DatDatabase::read_file_data.
  std::expected<void, DatError> read_file_data_into(std::uint32_t offset, std::uint32_t size, Bytes& out);
  /// As DatDatabase::read_file_data_into, filling all of `out`.
  ///
  /// Same errors: Io or Corruption, as DatDatabase::read_file_data.
  std::expected<void, DatError> read_file_data_into(std::uint32_t offset, std::span<std::uint8_t> out);

  /// The database this reader reads.
  const DatDatabase& database() const { return *db_; }

 private:
  const DatDatabase* db_;
  std::unique_ptr<detail::BlockWindow> window_;
  Bytes stored_;  ///< a compressed file's stored bytes, before they are expanded
};

}  // namespace vennick::dat
