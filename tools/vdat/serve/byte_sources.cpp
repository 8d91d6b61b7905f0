#include "serve/byte_sources.hpp"

#include <algorithm>
#include <vector>

#include "vennick/dat/bytes.hpp"
#include "vennick/dat/chain_blocks.hpp"
#include "vennick/dat/reader.hpp"

namespace vdat::serve {

using namespace vennick::dat;

namespace {

// Chains whose blocks are kept (4 bytes a block: 256 KiB for 64 MiB in
// 1 KiB blocks). Measured on serve_page_of_large_file_ms (a 4 KiB page of a
// 64 MiB stored file, median; 5 interleaved runs at a load of 8-13 on 2
// cores): 0.1 ms kept, 217-391 ms without (356 the median run), when every
// page walks the chain's 65,800 blocks again.
constexpr std::size_t kKeptChains = 64;
// Expansions kept after their last answer, at most this many bytes in all;
// while an answer sends one it is shared whatever its size. Measured on
// serve_page_of_compressed_file_ms (a 4 KiB page of a compressed file of
// 16 MiB, median; same runs): 0.1-0.3 ms kept, 322-525 ms without (455
// the median of 4 runs), when every page expands the whole file again.
constexpr std::uint64_t kKeptExpansionBytes = std::uint64_t{64} << 20;
// Stored files up to this size (the piece an answer sends at a time) are
// read whole, in one read, rather than mapped block by block first: the
// kept maps are then those of large files, which many small answers would
// otherwise push out. (serve_raw_vs_trivial, /raw of 1,000 files of 7.5 KB:
// 0.46-0.73 mapped, 0.55-0.82 read whole, 4 interleaved runs at a load of
// 17-20: no difference that the load lets show.)
constexpr std::uint32_t kReadWholeBytes = 64 << 10;

/// A stored chain read in place: where each of its blocks lies, found once,
/// then each piece one read of the chain from the block it starts in.
class ChainBytes final : public FileBytes {
 public:
  ChainBytes(const DatDatabase& db, std::vector<std::uint32_t> blocks, std::uint32_t size, std::uint32_t per_block)
      : db_(db), blocks_(std::move(blocks)), size_(size), per_block_(per_block) {}

  std::uint64_t size() const override { return size_; }

  std::expected<void, std::string> read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (out.empty()) return {};
    if (offset > size_ || out.size() > size_ - offset)
      return std::unexpected(std::string("a read past the end of the file"));
    // The last block gives the rest of the file in one run, whatever its length.
    const std::size_t k = std::min<std::size_t>(offset / per_block_, blocks_.size() - 1);
    const std::uint64_t skip = offset - std::uint64_t{k} * per_block_;
    Bytes piece;
    if (auto read = db_.read_file_data_into(blocks_[k], static_cast<std::uint32_t>(skip + out.size()), piece); !read) {
      return std::unexpected(read.error().message());
    }
    std::copy_n(piece.begin() + static_cast<std::ptrdiff_t>(skip), out.size(), out.begin());
    return {};
  }

 private:
  const DatDatabase& db_;
  std::vector<std::uint32_t> blocks_;
  std::uint32_t size_;
  std::uint32_t per_block_;
};

}  // namespace

FileSource ByteSources::stored(const ServedArchive& archive, const DatFileEntry& entry) const {
  const ChainKey key{&archive, entry.offset, entry.size};
  {
    std::lock_guard lock(mutex_);
    if (auto it = chains_.find(key); it != chains_.end()) return it->second;
  }
  const DatDatabase& db = archive.db();
  const std::uint32_t block_size = db.header().block_size;
  // The map costs 4 bytes a block: below 4 data bytes a block it would
  // outgrow the file itself, which is then read whole instead, as is a
  // file that one piece of an answer holds.
  if (entry.size <= kReadWholeBytes || block_size < 4 + sizeof(std::uint32_t)) {
    auto whole = db.read_file_data(entry.offset, entry.size);
    if (!whole) return std::unexpected(ReadFailure{std::move(whole.error())});
    return std::make_shared<const HeldBytes>(std::move(*whole));
  }
  auto blocks = chain_blocks(db, entry.offset, entry.size);
  if (!blocks) return std::unexpected(ReadFailure{std::move(blocks.error())});
  std::shared_ptr<const FileBytes> bytes =
      std::make_shared<const ChainBytes>(db, std::move(*blocks), entry.size, block_size - 4);
  std::lock_guard lock(mutex_);
  if (chains_.emplace(key, bytes).second) chain_order_.push_back(key);
  while (chain_order_.size() > kKeptChains) {
    chains_.erase(chain_order_.front());
    chain_order_.pop_front();
  }
  return bytes;
}

FileSource ByteSources::expanded(const ServedArchive& archive, const DatFileEntry& entry) const {
  if (!entry.is_compressed()) return stored(archive, entry);
  const FileKey key{&archive, entry.id};
  {
    std::lock_guard lock(mutex_);
    if (auto it = expansions_.find(key); it != expansions_.end()) {
      if (auto alive = it->second.lock()) return alive;
    }
  }
  Bytes bytes;
  if (auto read = archive.db().get_whole_file_into(entry.id, bytes); !read) {
    return std::unexpected(ReadFailure{std::move(read.error())});
  }
  auto shared = std::make_shared<const HeldBytes>(std::move(bytes));
  std::lock_guard lock(mutex_);
  std::erase_if(expansions_, [](const auto& item) { return item.second.expired(); });
  expansions_[key] = shared;
  if (shared->size() <= kKeptExpansionBytes) {
    kept_.push_back(shared);
    kept_bytes_ += shared->size();
    while (kept_bytes_ > kKeptExpansionBytes) {
      kept_bytes_ -= kept_.front()->size();
      kept_.pop_front();
    }
  }
  return shared;
}

}  // namespace vdat::serve
