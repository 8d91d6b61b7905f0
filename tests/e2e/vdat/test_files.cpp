/*
 * Bridges the tests to files on disk: library errors become exceptions that fail the test, and
 * contents come back as byte vectors that compare directly.
 */
#include "test_files.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "vennick/dat/error.hpp"

namespace vennick::dat::testing {

DatDatabase open_database(const std::filesystem::path& path) {
  auto db = DatDatabase::open(path);
  if (!db) throw std::runtime_error(debug_string(db.error()));
  return std::move(*db);
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes read_file(const std::filesystem::path& path) {
  // Binary mode keeps line endings untouched. A stream that failed to open yields no characters,
  // so the result is empty.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> names_in(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

std::string bin_name(std::uint32_t id) { return fmt::format("0x{:08X}.bin", id); }

}  // namespace vennick::dat::testing
