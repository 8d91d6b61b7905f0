/*
 * Classifies the blocks of an archive by following next-block words from the free list, the
 * directory tree and the file table. One walk object holds a code per block and a step budget that
 * its passes share. The passes run in a fixed order, free list, directory, files and then header,
 * because a later mark replaces an earlier one; only a damaged mark survives the chains that come
 * after it.
 */
#include "serve/block_map.hpp"

#include <unistd.h>

#include <array>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vdat::serve {

using namespace vennick::dat;

namespace {

enum BlockClass : char {
  // Codes are printable digits, so the string of codes goes into the JSON unchanged. Their order
  // must match kClassNames, which is indexed by code minus '0'.
  kUnreached = '0',
  kHeader,
  kDirectory,
  kData,
  kCompressed,
  kFree,
  kFragmented,
  kDamaged,
};
constexpr std::array<const char*, 8> kClassNames = {"unreached",  "header", "directory",  "data",
                                                    "compressed", "free",   "fragmented", "damaged"};

class BlockWalk {
 public:
  // The block size must not be zero. The count rounds up, so 2,500 bytes in 1,024-byte blocks make
  // 3, and a partial last block has a code too.
  explicit BlockWalk(const DatDatabase& db)
      : db_(db),
        block_size_(db.header().block_size),
        count_((db.archive_size() + block_size_ - 1) / block_size_),
        codes_(count_, kUnreached),
        budget_(4 * count_ + 1024) {}

  /// Marks the blocks of the chain that starts at `offset` and stores `bytes`.
  void chain(std::uint64_t offset, std::uint64_t bytes, BlockClass code) {
    const std::uint64_t data_per_block = block_size_ - 4;
    // Four bytes of each block hold the next-block word. With 1,024-byte blocks 2,041 bytes need 3
    // blocks of 1,020, and an empty file still claims one.
    const std::uint64_t needed = std::max<std::uint64_t>(1, (bytes + data_per_block - 1) / data_per_block);
    blocks_.clear();
    bool fragmented = false;
    std::uint64_t at = offset;
    for (std::uint64_t i = 0; i < needed; ++i) {
      // Marking waits until the loop is over, so a chain cut off here leaves its blocks' codes as
      // they were.
      if (budget_ == 0) {
        truncated_ = true;
        return;
      }
      --budget_;
      if (at + block_size_ > db_.archive_size() || at == 0) {
        // The blame falls on the block that held the bad word. A chain whose very first offset is
        // bad marks nothing.
        if (!blocks_.empty()) codes_[blocks_.back()] = kDamaged;
        break;
      }
      const std::uint64_t index = at / block_size_;
      if (!blocks_.empty() && index != blocks_.back() + 1) fragmented = true;
      blocks_.push_back(index);
      if (i + 1 == needed) break;
      const auto next = word_at(at);
      if (!next || *next == 0) break;
      at = *next;
    }
    for (std::uint64_t index : blocks_) {
      // One jump marks the whole chain: blocks 5, 6, 9 all become fragmented. Directory nodes keep
      // their own class even when scattered.
      if (codes_[index] != kDamaged) codes_[index] = fragmented && code != kDirectory ? kFragmented : code;
    }
  }

  void directory(std::uint32_t root) {
    std::vector<std::uint32_t> pending{root};
    std::unordered_set<std::uint32_t> seen;
    while (!pending.empty() && !truncated_) {
      const std::uint32_t node = pending.back();
      pending.pop_back();
      // Without the set of seen nodes, a tree that points back to itself would be walked until the
      // budget ran out.
      if (node == 0 || !seen.insert(node).second) continue;
      chain(node, DatDatabase::kNodeSize, kDirectory);
      auto bytes = db_.read_file_data(node, DatDatabase::kNodeSize);
      if (!bytes) continue;
      const std::uint32_t entries = le::u32(bytes->data() + 4 * DatDatabase::kBranchCount);
      if (entries == 0 || entries > DatDatabase::kEntrySlots) continue;
      // A node with n entries has n + 1 child slots, at the front of the node, hence the inclusive
      // bound.
      for (std::size_t i = 0; i <= entries && i < DatDatabase::kBranchCount; ++i) {
        const std::uint32_t child = le::u32(bytes->data() + 4 * i);
        // Seen and pending nodes together stay within the block count, so corrupt child words
        // cannot grow the stack without limit.
        if (child != 0 && seen.size() + pending.size() < count_) pending.push_back(child);
      }
    }
  }

  void free_list(std::uint32_t head, std::uint32_t count) {
    std::uint64_t at = head;
    for (std::uint64_t i = 0; i < count && i < count_ && at != 0 && budget_ > 0; ++i, --budget_) {
      if (at + block_size_ > db_.archive_size()) break;
      codes_[at / block_size_] = kFree;
      const auto next = word_at(at);
      if (!next) break;
      at = *next;
    }
  }

  Json result() {
    const std::uint64_t header_end = DatHeader::kOffset + DatHeader::kSize;
    // Done last so that the header's blocks win over any chain that ran into them.
    for (std::uint64_t i = 0; i * block_size_ < header_end && i < count_; ++i) codes_[i] = kHeader;
    Json counts = Json::object();
    std::array<std::uint64_t, kClassNames.size()> tally{};
    for (char c : codes_) ++tally[static_cast<std::size_t>(c - kUnreached)];
    for (std::size_t i = 0; i < kClassNames.size(); ++i) counts[kClassNames[i]] = tally[i];
    return Json{{"block_size", block_size_}, {"block_count", count_},       {"classes", kClassNames},
                {"blocks", codes_},          {"counts", std::move(counts)}, {"truncated", truncated_}};
  }

 private:
  std::optional<std::uint32_t> word_at(std::uint64_t offset) const {
    std::array<std::uint8_t, 4> word{};
    if (::pread(db_.native_handle(), word.data(), word.size(), static_cast<off_t>(offset)) != 4) return std::nullopt;
    return le::u32(word.data());
  }

  const DatDatabase& db_;
  std::uint64_t block_size_;
  std::uint64_t count_;
  std::string codes_;
  std::uint64_t budget_;
  bool truncated_ = false;
  std::vector<std::uint64_t> blocks_;
};

}  // namespace

Json block_map(const DatDatabase& db) {
  const std::uint32_t block_size = db.header().block_size;
  // The lower bound also keeps the walk from dividing by zero: a block size of 4 would leave no
  // data bytes per block.
  if (block_size < 8 || block_size > db.archive_size()) {
    return Json{{"error", "the header's block size does not fit the archive"}, {"kind", "Corruption"}};
  }
  BlockWalk walk(db);
  // Goes first, so a block that is both on the free list and in a file shows the file's class.
  walk.free_list(db.header().free_head, db.header().free_count);
  walk.directory(db.header().root_offset);
  for (const auto& [id, entry] : db.files()) {
    walk.chain(entry.offset, entry.size, entry.is_compressed() ? kCompressed : kData);
  }
  return walk.result();
}

}  // namespace vdat::serve
