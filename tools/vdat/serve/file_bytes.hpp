#pragma once
/// The bytes of one file as the server sends them: read a piece at a time,
/// as each piece leaves, so that an answer holds no more than it sends.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vennick/dat/bytes.hpp"

namespace vdat::serve {

class FileBytes {
 public:
  virtual ~FileBytes() = default;
  /// Bytes in the file.
  virtual std::uint64_t size() const = 0;
  /// Fills `out` with the bytes from `offset` on; the caller keeps
  /// offset + out.size() <= size(). Fails with a sentence when the archive
  /// can no longer be read there.
  virtual std::expected<void, std::string> read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

/// Bytes already in memory.
class HeldBytes final : public FileBytes {
 public:
  explicit HeldBytes(vennick::dat::Bytes bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<void, std::string> read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  vennick::dat::Bytes bytes_;
};

/// Text written once into an unnamed temporary file (gone when the last
/// answer that sends it is), then read back a piece at a time: a large
/// answer costs disk, not memory, however slowly it is taken.
class SpooledText final : public FileBytes {
 public:
  /// An empty spool, or the system's reason there is none.
  static std::expected<std::shared_ptr<SpooledText>, std::string> create();
  ~SpooledText() override;
  SpooledText(const SpooledText&) = delete;
  SpooledText& operator=(const SpooledText&) = delete;

  /// Appends `text`; false once a write has failed.
  bool write(std::string_view text);
  /// Writes out what is still buffered; false when a write failed. Read
  /// only after this.
  bool finish();
  std::uint64_t size() const override { return size_; }
  std::expected<void, std::string> read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  explicit SpooledText(int fd) : fd_(fd) {}
  void flush();
  int fd_;
  std::string buffer_;
  std::uint64_t size_ = 0;
  bool failed_ = false;
};

}  // namespace vdat::serve
