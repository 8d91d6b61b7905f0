#pragma once
/// A deliberately plain reader of an archive image held in memory, written
/// straight from the format's rules, one block at a time. The archive target
/// compares the library's results with it: same map, same bytes, same kind
/// of error. It is slow and simple on purpose; it shares no code with the
/// library beyond the structs it fills.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>
#include <variant>
#include <vector>

#include "vennick/dat/database.hpp"
#include "vennick/dat/error.hpp"
#include "vennick/dat/reader.hpp"

namespace vennick::dat::fuzz {

/// A result of the reference reader: the value, or the kind of error the
/// library must report.
template <typename T>
using Outcome = std::variant<T, DatError::Kind>;

/// The directory as the reference walk sees it, in ascending id order.
using ReferenceFiles = std::map<std::uint32_t, DatFileEntry>;

class ReferenceArchive {
 public:
  explicit ReferenceArchive(ByteSpan image) : image_(image) {}

  /// The header, or BinRead when the image ends before its 80 bytes do.
  Outcome<DatHeader> header() const {
    if (image_.size() < DatHeader::kOffset + DatHeader::kSize) return DatError::Kind::BinRead;
    Reader reader(image_.subspan(DatHeader::kOffset));
    auto h = DatHeader::read(reader);
    if (!h) return DatError::Kind::BinRead;
    return *h;
  }

  /// Bytes of the archive one block of a chain occupies: its word and the data taken from it.
  struct Span {
    std::uint64_t start;
    std::uint64_t end;
  };

  /// The bytes of the chain at `offset`, gathered block by block; a chain
  /// that comes back to a block it passed is damage, once gathered. The
  /// bytes each block occupies are added to `spans` when given.
  Outcome<Bytes> chain(std::uint32_t block_size, std::uint32_t offset, std::uint32_t size,
                       std::vector<Span>* spans = nullptr) const {
    if (size > image_.size()) return DatError::Kind::Io;
    Bytes out;
    std::unordered_set<std::uint64_t> passed;
    bool came_back = false;
    std::vector<Span> taken;
    std::uint64_t current = offset;
    while (out.size() < size) {
      if (!fits(current, 4)) return DatError::Kind::Io;
      const std::uint32_t next = le::u32(image_.data() + current);
      std::uint64_t take = size - out.size();
      if (next != 0) {
        if (block_size <= 4) return DatError::Kind::Corruption;
        take = std::min<std::uint64_t>(take, block_size - 4);
      }
      if (!fits(current + 4, take)) return DatError::Kind::Io;
      if (!passed.insert(current).second) came_back = true;
      taken.push_back({current, current + 4 + take});
      out.insert(out.end(), image_.begin() + static_cast<std::ptrdiff_t>(current + 4),
                 image_.begin() + static_cast<std::ptrdiff_t>(current + 4 + take));
      current = next;
    }
    if (came_back) return DatError::Kind::Corruption;
    if (spans != nullptr) spans->insert(spans->end(), taken.begin(), taken.end());
    return out;
  }

  /// The whole directory walked in pre-order, or the kind of the first error.
  Outcome<ReferenceFiles> directory(const DatHeader& header) const {
    Walk walk{*this, header.block_size, {}, {}, {}, 0};
    if (auto failed = walk.node(header.root_offset, 0)) return *failed;
    if (walk.nodes_share_bytes()) return DatError::Kind::Corruption;
    return std::move(walk.files);
  }

 private:
  bool fits(std::uint64_t at, std::uint64_t length) const {
    return at <= image_.size() && length <= image_.size() - at;
  }

  struct Walk {
    const ReferenceArchive& archive;
    std::uint32_t block_size;
    ReferenceFiles files;
    std::unordered_set<std::uint32_t> visited;
    std::vector<Span> node_spans;  ///< the bytes every node's blocks occupy
    std::uint64_t node_bytes = 0;  ///< their lengths added up

    /// No two nodes (nor two blocks of one) may share a byte of the archive.
    bool nodes_share_bytes() {
      std::sort(node_spans.begin(), node_spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
      std::uint64_t farthest = 0;
      for (std::size_t i = 0; i < node_spans.size(); ++i) {
        if (i > 0 && node_spans[i].start < farthest) return true;
        farthest = std::max(farthest, node_spans[i].end);
      }
      return false;
    }

    std::optional<DatError::Kind> node(std::uint32_t offset, std::size_t depth) {
      if (offset == 0) return std::nullopt;
      if (depth >= DatDatabase::kMaxDirectoryDepth) return DatError::Kind::Corruption;
      if (!visited.insert(offset).second) return DatError::Kind::Corruption;
      const std::size_t spans_before = node_spans.size();
      auto data = archive.chain(block_size, offset, DatDatabase::kNodeSize, &node_spans);
      if (const auto* failed = std::get_if<DatError::Kind>(&data)) return *failed;
      for (std::size_t i = spans_before; i < node_spans.size(); ++i)
        node_bytes += node_spans[i].end - node_spans[i].start;
      if (node_bytes > archive.image_.size()) return DatError::Kind::Corruption;
      const Bytes& bytes = std::get<Bytes>(data);

      const std::uint32_t entry_count = le::u32(bytes.data() + 248);
      for (std::uint64_t i = 0; i < entry_count; ++i) {
        const std::uint64_t at = 252 + 24 * i;
        if (at + 24 > bytes.size()) return DatError::Kind::BinRead;
        DatFileEntry e;
        e.bit_flags = le::u32(bytes.data() + at);
        e.id = le::u32(bytes.data() + at + 4);
        e.offset = le::u32(bytes.data() + at + 8);
        e.size = le::u32(bytes.data() + at + 12);
        e.timestamp = le::u32(bytes.data() + at + 16);
        e.version = le::u32(bytes.data() + at + 20);
        files[e.id] = e;
      }
      if (le::u32(bytes.data()) == 0) return std::nullopt;         // a leaf
      for (std::uint64_t slot = 0; slot <= entry_count; ++slot) {  // at most 61 here
        const std::uint32_t child = le::u32(bytes.data() + 4 * slot);
        if (child == 0) continue;
        if (auto failed = node(child, depth + 1)) return failed;
      }
      return std::nullopt;
    }
  };

  ByteSpan image_;
};

}  // namespace vennick::dat::fuzz
