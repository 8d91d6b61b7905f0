#include "bench_archives.hpp"

#include "support/demo_archive.hpp"

namespace vennick::dat::bench {
namespace {

constexpr std::uint32_t kBulkFirstId = 0x06000001;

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

}  // namespace vennick::dat::bench
