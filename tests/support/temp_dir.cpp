/*
 * Creates a uniquely named directory on construction, writes test files into it and removes the
 * whole tree on destruction.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vennick::dat::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vennick-dat-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, which afterwards holds the
  // real path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::filesystem::filesystem_error("cannot create a temporary directory", pattern,
                                            std::error_code(errno, std::generic_category()));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write_file(std::string_view name, ByteSpan bytes) const {
  const std::filesystem::path target = file(name);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only at that point is still caught by the
  // check below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + target.string());
  return target;
}

}  // namespace vennick::dat::testing
