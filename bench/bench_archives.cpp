#include "bench_archives.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "writer/demo_archive.hpp"

namespace vennick::dat::bench {
namespace {

constexpr std::uint32_t kBulkFirstId = 0x06000001;
/// Files added to the changed copy get ids of a type the original lacks.
constexpr std::uint32_t kAddedFirstId = 0x0F000001;

/// xorshift32: fixed sequence, independent of the standard library.
std::uint32_t next(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

std::uint32_t between(std::uint32_t& state, std::uint32_t low, std::uint32_t high) {
  return low + next(state) % (high - low + 1);
}

}  // namespace

testing::ArchiveImage make_bulk_archive() {
  testing::ArchiveBuilder builder;
  builder.header().block_size = 1024;
  builder.reserve(static_cast<std::size_t>(kBulkArchiveBytes + (std::uint64_t{4} << 20)));
  std::uint32_t state = 0xB01C'0256u;
  std::uint32_t id = kBulkFirstId;
  // Stop one largest file short of the target, so the image ends near 256 MiB.
  while (builder.size() + (std::uint64_t{2} << 20) < kBulkArchiveBytes) {
    const std::uint32_t kind = between(state, 0, 99);
    std::uint32_t size = 0;
    if (kind < 70) {
      size = between(state, 64, 4 << 10);
    } else if (kind < 95) {
      size = between(state, (4 << 10) + 1, 64 << 10);
    } else {
      size = between(state, (64 << 10) + 1, 1 << 20);
    }
    testing::FileOptions options;
    options.layout = between(state, 0, 9) == 0 ? testing::ChainLayout::Fragmented : testing::ChainLayout::Contiguous;
    builder.add_file(id, testing::patterned_bytes(size, next(state)), options);
    id += between(state, 1, 3);
  }
  return builder.build();
}

testing::ArchiveImage make_many_file_archive() {
  testing::DemoOptions options;
  options.file_count = kManyFileCount;
  options.content_bytes = kManyFileContentBytes;
  return testing::make_demo_archive(options);
}

testing::ArchiveImage make_changed_copy(const std::filesystem::path& original) {
  auto db = DatDatabase::open(original);
  if (!db) throw std::runtime_error("cannot open " + original.string() + ": " + db.error().message());
  // Stored in the original's order, as an update that patches an archive
  // keeps most files where they were.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_offset;
  by_offset.reserve(db->files().size());
  for (const auto& [id, entry] : db->files()) by_offset.emplace_back(entry.offset, id);
  std::sort(by_offset.begin(), by_offset.end());

  testing::ArchiveBuilder builder;
  builder.header() = db->header();
  builder.header().file_size = 0;  // the size of the new image
  builder.header().version_minor += 1;
  builder.reserve(static_cast<std::size_t>(db->archive_size() + (std::uint64_t{16} << 20)));
  std::uint32_t state = 0xD1FF'0001u;
  std::uint32_t added_id = kAddedFirstId;
  Bytes bytes;
  for (const auto& [offset, id] : by_offset) {
    const DatFileEntry& entry = db->files().at(id);
    if (auto read = db->get_file_into(id, bytes); !read) {
      throw std::runtime_error("cannot read file " + std::to_string(id) + ": " + read.error().message());
    }
    testing::FileOptions options;
    options.compressed = entry.is_compressed();
    options.bit_flags = entry.bit_flags & ~1u;
    options.timestamp = entry.timestamp;
    options.version = entry.version;
    switch (between(state, 0, 399)) {
      case 0:  // removed
        continue;
      case 1:  // rewritten
        bytes = testing::patterned_bytes(std::max<std::size_t>(bytes.size(), 1), next(state));
        break;
      case 2:  // re-stamped
        options.timestamp += 1;
        break;
      case 3:  // a new file beside it
        builder.add_file(added_id++, testing::patterned_bytes(between(state, 64, 4096), next(state)));
        break;
      default:
        break;
    }
    builder.add_file(id, bytes, options);
  }
  return builder.build();
}

testing::ArchiveImage make_id_archive(bool colliding) {
  constexpr std::size_t kCount = 100'000;
  constexpr std::uint32_t kSmallBlocks = 64;
  std::vector<std::uint32_t> ids;
  ids.reserve(kCount);
  for (std::uint32_t id = colliding ? 2 : 0x06000000; ids.size() < kCount; ++id) {
    // The index hashes an id by its product with the golden-ratio constant;
    // for 100,000 entries it keeps the top 17 bits.
    if (!colliding || (static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> 47 < 1024) ids.push_back(id);
  }
  testing::ArchiveBuilder builder;
  builder.header().block_size = kSmallBlocks;
  builder.reserve(kCount * kSmallBlocks + kCount / 30 * DatDatabase::kNodeSize);
  const Bytes data = testing::patterned_bytes(4, 1);
  for (const std::uint32_t id : ids) builder.add_file(id, data);
  return builder.build();
}

}  // namespace vennick::dat::bench
