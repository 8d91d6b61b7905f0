#include "bench_support.hpp"

#include <algorithm>
#include <array>
#include <fstream>

#include <fmt/format.h>

namespace vennick::dat::bench {

BenchPaths& bench_paths() {
  static BenchPaths paths;
  return paths;
}

std::expected<const DatDatabase*, std::string> shared_archive(std::string_view name) {
  static std::map<std::string, DatDatabase, std::less<>> open_archives;
  if (const auto it = open_archives.find(name); it != open_archives.end()) return &it->second;
  auto db = DatDatabase::open(bench_paths().data_dir / name);
  if (!db) return std::unexpected(fmt::format("cannot open {}: {}", name, db.error().message()));
  return &open_archives.emplace(std::string(name), std::move(*db)).first->second;
}

void warm_page_cache(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  static std::array<char, 1 << 20> sink;
  while (in.read(sink.data(), sink.size()) || in.gcount() > 0) {
  }
}

std::map<std::string, Figure, std::less<>>& figures() {
  static std::map<std::string, Figure, std::less<>> all;
  return all;
}

std::vector<std::uint32_t> ids_in_storage_order(const DatDatabase& db) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_offset;
  by_offset.reserve(db.files().size());
  for (const auto& [id, entry] : db.files()) by_offset.emplace_back(entry.offset, id);
  std::sort(by_offset.begin(), by_offset.end());
  std::vector<std::uint32_t> ids;
  ids.reserve(by_offset.size());
  for (const auto& [offset, id] : by_offset) ids.push_back(id);
  return ids;
}

namespace names {
std::string parse_unpack(std::string_view record) { return fmt::format("parse/{}/unpack", record); }
std::string parse_copy(std::string_view record) { return fmt::format("parse/{}/copy_bytes", record); }
}  // namespace names

}  // namespace vennick::dat::bench
