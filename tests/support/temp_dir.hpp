#pragma once
/// A fresh temporary directory, removed with everything in it when the
/// object goes away.

#include <filesystem>
#include <string_view>

#include "vennick/dat/bytes.hpp"

namespace vennick::dat::testing {

class TempDir {
 public:
  /// Creates a new directory under the system's temporary directory.
  /// Throws std::filesystem::filesystem_error when it cannot.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// The path of `name` inside the directory (nothing is created).
  std::filesystem::path file(std::string_view name) const { return path_ / name; }
  /// Writes `bytes` to `name` inside the directory and returns its path.
  std::filesystem::path write_file(std::string_view name, ByteSpan bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace vennick::dat::testing
