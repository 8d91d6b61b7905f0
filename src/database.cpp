#include "vennick/dat/database.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive_layout.hpp"
#include "block_window.hpp"
#include "chain_reader.hpp"
#include "file_map_storage.hpp"
#include "vennick/dat/lrs.hpp"

namespace vennick::dat {
namespace {

// The most entries the directory walk reserves room for before it has met
// them: 28 MiB of address space, of which only the pages the entries fill
// stay resident. An archive whose blocks could hold more grows the array
// as the walk goes.
constexpr std::uint64_t kMostEntriesReserved = std::uint64_t{1} << 20;

// Every layout value the public header states is the layout's own.
static_assert(DatHeader::kOffset == layout::kHeaderOffset && DatHeader::kSize == layout::kHeaderSize);
static_assert(DatDatabase::kNodeSize == layout::kNodeSize && DatDatabase::kBranchCount == layout::kBranchCount &&
              DatDatabase::kEntrySlots == layout::kEntrySlots && DatFileEntry::kSize == layout::kEntrySize);

/// Why a file of this mode cannot be an archive, or nothing for a regular
/// file. A directory is EISDIR as the system words it; other special files
/// have no errno of their own, and are EINVAL with a message naming them.
std::optional<IoError> not_a_regular_file(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return IoError::from_errno(EISDIR);
  const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                                      : "a special file";
  return IoError{IoError::Kind::Os, EINVAL, fmt::format("not a regular file (it is {})", kind)};
}

/// Reads the header with one positioned read and parses what came; a file
/// too short for it fails at the first field that runs off its end, named.
std::expected<DatHeader, ReadError> read_header(int fd) {
  std::array<std::uint8_t, layout::kHeaderSize> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(layout::kHeaderOffset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return std::unexpected(ReadError::source_failure(IoError::from_errno(errno)).in_field("magic", "DatHeader"));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  Reader reader(ByteSpan(bytes.data(), got));
  return DatHeader::read(reader);
}

}  // namespace

void DatDatabase::FileHandle::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

/// Bytes of the archive one run of a directory node's blocks occupies:
/// 12 bytes, as a node of 5-byte blocks laid apart has a run per block.
struct NodeBytes {
  std::uint32_t start = 0;   ///< blocks start at 32-bit offsets
  std::uint32_t length = 0;  ///< a node's run is at most its 1716 bytes and its words
  std::uint32_t node = 0;    ///< the node's offset
  std::uint64_t end() const { return std::uint64_t{start} + length; }
};

/// State of one directory walk: the entries, and the nodes already read (a
/// node met twice means a cycle or a shared subtree, which no well-formed
/// directory has).
///
/// No two nodes share a byte of the archive, as no two chains of a
/// well-formed archive do: otherwise nodes at different offsets could list
/// the same bytes over and over, and a small archive would make the walk
/// keep entries many times its size. The bytes every node's blocks occupy
/// are added up as the walk goes, and a walk whose nodes occupy more bytes
/// than the archive holds stops at once; when the walk ends, no two ranges
/// may meet. The entries kept are thus at most 61 per 1720 bytes of archive.
///
/// Nodes are read in pre-order, which decides which error a damaged
/// directory reports and which of two entries with one id counts (the one
/// met last). The entries are gathered in order instead: each child before
/// the entry that follows it in its node, so that a well-formed directory,
/// whose ids ascend that way, needs no sorting. Each entry carries its
/// pre-order position for FileMap.
struct DatDatabase::DirectoryWalk {
  const DatDatabase& db;
  detail::HugePageVector<FileMapElement> entries;
  // The nodes of a directory mostly lie near one another: read through one
  // window, most come from a read ahead of them rather than a read each.
  // Measured (bench/run, A/B interleaved): opening the many-file archive took
  // 1.4-2.3 ms with it and 8.8-12 ms without; open_vs_map_build 0.04-0.09
  // with, 0.27-0.35 without. The window lives only as long as open().
  detail::BlockWindow window;
  std::unordered_set<std::uint32_t> visited;
  Bytes node;             // one buffer for every node: a node's fields are copied out before its children are read
  std::uint64_t met = 0;  // entries parsed so far, in pre-order
  /// The bytes each node's blocks occupy, with the node's offset.
  std::vector<NodeBytes> node_bytes;
  std::uint64_t node_bytes_total = 0;     // their lengths added up
  std::vector<detail::ByteRange> ranges;  // one node's, reused

  /// Notes the bytes the node at `offset` occupies; an error once the nodes
  /// so far occupy more bytes than the archive holds, which only nodes
  /// sharing bytes can.
  std::expected<void, DatError> note_node_bytes(std::uint32_t offset) {
    for (const detail::ByteRange& range : ranges) {
      node_bytes.push_back(
          {static_cast<std::uint32_t>(range.start), static_cast<std::uint32_t>(range.end - range.start), offset});
      node_bytes_total += range.end - range.start;
    }
    if (node_bytes_total > db.archive_size_) return shared_node_bytes();
    return {};
  }

  /// The error for two nodes whose blocks share bytes, or nothing when none do.
  std::expected<void, DatError> shared_node_bytes() {
    std::sort(node_bytes.begin(), node_bytes.end(), [](const NodeBytes& a, const NodeBytes& b) {
      return std::pair(a.start, a.node) < std::pair(b.start, b.node);
    });
    const NodeBytes* farthest = nullptr;  // of the ranges so far, the one that ends last
    for (const NodeBytes& range : node_bytes) {
      if (farthest != nullptr && range.start < farthest->end()) {
        const auto [first, second] = std::minmax(farthest->node, range.node);
        return std::unexpected(
            first == second
                ? DatError::corruption(fmt::format("directory node at offset 0x{:08X} uses the bytes at 0x{:08X} twice",
                                                   first, range.start))
                : DatError::corruption(
                      fmt::format("directory nodes at offsets 0x{:08X} and 0x{:08X} share the bytes at 0x{:08X}", first,
                                  second, range.start)));
      }
      if (farthest == nullptr || range.end() > farthest->end()) farthest = &range;
    }
    if (node_bytes_total > db.archive_size_) {  // the file grew under the walk: the ranges cannot tell
      return std::unexpected(DatError::corruption("directory nodes occupy more bytes than the archive holds"));
    }
    return {};
  }

  std::expected<void, DatError> read_node(std::uint32_t offset, std::size_t depth) {
    if (offset == 0) return {};
    if (depth >= DatDatabase::kMaxDirectoryDepth) {
      return std::unexpected(DatError::corruption(fmt::format("directory deeper than {} levels at node offset 0x{:08X}",
                                                              DatDatabase::kMaxDirectoryDepth, offset)));
    }
    if (!visited.insert(offset).second) {
      return std::unexpected(
          DatError::corruption(fmt::format("directory node at offset 0x{:08X} is reached twice", offset)));
    }

    ranges.clear();
    if (auto r = db.read_file_data_into(offset, layout::kNodeSize, node, &window, &ranges); !r) return r;
    if (auto r = note_node_bytes(offset); !r) return r;

    // The node always holds 1716 bytes, so its 62 branch words and the entry
    // count are always there.
    std::array<std::uint32_t, layout::kBranchCount> branches{};
    for (std::size_t slot = 0; slot < branches.size(); ++slot) branches[slot] = le::u32(node.data() + 4 * slot);
    const std::uint32_t entry_count = le::u32(node.data() + layout::kEntryCountAt);
    std::array<FileMapElement, layout::kEntrySlots> node_entries;
    if (auto r = read_entries(entry_count, node_entries); !r) return r;
    // Past this point the count is at most 61: a larger one ran off the node above.

    if (branches[0] == 0) {  // a leaf
      for (std::uint32_t i = 0; i < entry_count; ++i) entries.push_back(node_entries[i]);
      return {};
    }
    // A node with n entries has n + 1 children.
    for (std::size_t slot = 0; slot <= entry_count; ++slot) {
      if (branches[slot] != 0) {
        if (auto r = read_node(branches[slot], depth + 1); !r) return r;
      }
      if (slot < entry_count) entries.push_back(node_entries[slot]);
    }
    return {};
  }

  /// Parses the node's entries into `out`, each with its pre-order position.
  std::expected<void, DatError> read_entries(std::uint32_t entry_count,
                                             std::array<FileMapElement, layout::kEntrySlots>& out) {
    if (entry_count <= layout::kEntrySlots) {
      // Every entry lies inside the node: no field can fail.
      for (std::uint32_t i = 0; i < entry_count; ++i) {
        const std::uint8_t* at = node.data() + layout::kEntriesAt + layout::kEntrySize * i;
        const DatFileEntry entry{le::u32(at),      le::u32(at + 4),  le::u32(at + 8),
                                 le::u32(at + 12), le::u32(at + 16), le::u32(at + 20)};
        out[i] = FileMapElement{static_cast<std::uint32_t>(met++), entry};
      }
      return {};
    }
    // A count past the slots runs off the node; the field-by-field read names
    // the field where it does.
    Reader reader(ByteSpan(node).subspan(layout::kEntriesAt));
    for (std::uint32_t i = 0; i < entry_count; ++i) {
      auto entry = DatFileEntry::read(reader);
      if (!entry) return std::unexpected(DatError::bin_read(std::move(entry.error())));
    }
    // Unreachable: 62 entries cannot fit in a node.
    return std::unexpected(DatError::corruption("directory node lists more entries than it holds"));
  }
};

std::expected<DatDatabase, DatError> DatDatabase::open(const std::filesystem::path& path) {
  // Opened without blocking, so that a FIFO with no writer cannot hang the
  // open; anything but a regular file is refused before a byte is read (a
  // device such as /dev/zero would otherwise read as an empty archive).
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return std::unexpected(DatError::path_error(path, IoError::from_errno(errno)));

  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(DatError::io(IoError::from_errno(errno)));
  if (auto not_regular = not_a_regular_file(st.st_mode)) {
    return std::unexpected(DatError::path_error(path, std::move(*not_regular)));
  }
  if (::fcntl(file.get(), F_SETFL, O_RDONLY) != 0) return std::unexpected(DatError::io(IoError::from_errno(errno)));
  auto header = read_header(file.get());
  if (!header) return std::unexpected(DatError::bin_read(std::move(header.error())));

  DatDatabase db(std::move(file), *header, static_cast<std::uint64_t>(st.st_size));
  if (auto walked = db.read_directory(); !walked) return std::unexpected(std::move(walked.error()));
  return db;
}

DatDatabase::DatDatabase(FileHandle file, DatHeader header, std::uint64_t archive_size)
    : file_(std::move(file)), header_(header), archive_size_(archive_size) {}

std::expected<void, DatError> DatDatabase::read_directory() {
  // Room for as many entries as a well-formed archive of this size can hold
  // (each file starts a block of its own), up to a bound: room never written
  // costs address space only, and the entries are gathered with no copy as
  // they grow. Where even the address space is refused, the array grows as
  // the walk goes.
  const std::uint64_t block_size = std::max<std::uint32_t>(header_.block_size, 1);
  DirectoryWalk walk{*this, {}, {}, {}, {}, {}, {}, {}, {}};
  try {
    walk.entries.reserve(static_cast<std::size_t>(std::min(archive_size_ / block_size, kMostEntriesReserved)));
  } catch (const std::bad_alloc&) {
  }
  if (auto walked = walk.read_node(header_.root_offset, 0); !walked) return walked;
  if (auto shared = walk.shared_node_bytes(); !shared) return shared;
  // The gathered array becomes the map's own: sorted in place, a repeated id
  // keeping the entry met last.
  files_ = FileMap(FileMap::Storage{.entries = std::move(walk.entries), .own_slots = {}});
  return {};
}

std::expected<Bytes, DatError> DatDatabase::read_file_data(std::uint32_t offset, std::uint32_t size) const {
  Bytes buffer;
  if (auto r = read_file_data_into(offset, size, buffer); !r) return std::unexpected(std::move(r.error()));
  return buffer;
}

std::expected<void, DatError> DatDatabase::read_file_data_into(std::uint32_t offset, std::uint32_t size,
                                                               Bytes& out) const {
  return read_file_data_into(offset, size, out, nullptr);
}

std::expected<void, DatError> DatDatabase::read_file_data_into(std::uint32_t offset,
                                                               std::span<std::uint8_t> out) const {
  return read_file_data_into(offset, out, nullptr);
}

std::expected<void, DatError> DatDatabase::read_file_data_into(std::uint32_t offset, std::uint32_t size, Bytes& out,
                                                               detail::BlockWindow* window,
                                                               std::vector<detail::ByteRange>* used) const {
  // No chain can deliver more bytes than the file holds; refuse before allocating.
  if (size > archive_size_) return std::unexpected(DatError::io(IoError::unexpected_eof()));
  // Room after the data for the next-block words lets the chain be read
  // with plain calls; it is given back before returning.
  const std::size_t spare = detail::chain_read_spare(header_.block_size, size);
  out.resize(size + spare);
  auto read =
      detail::read_chain({file_.get(), header_.block_size}, offset, std::span(out.data(), size), spare, window, used);
  out.resize(size);
  return read;
}

std::expected<void, DatError> DatDatabase::read_file_data_into(std::uint32_t offset, std::span<std::uint8_t> out,
                                                               detail::BlockWindow* window) const {
  if (out.size() > archive_size_) return std::unexpected(DatError::io(IoError::unexpected_eof()));
  return detail::read_chain({file_.get(), header_.block_size}, offset, out, 0, window);
}

std::expected<Bytes, DatError> DatDatabase::get_file(std::uint32_t id) const {
  Bytes out;
  if (auto r = get_file_into(id, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<void, DatError> DatDatabase::get_file_into(std::uint32_t id, Bytes& out) const {
  Bytes stored;
  return get_file_into(id, out, nullptr, stored);
}

std::expected<void, DatError> DatDatabase::get_file_into(std::uint32_t id, Bytes& out, detail::BlockWindow* window,
                                                         Bytes& stored) const {
  const auto found = files_.find(id);
  if (found == files_.end()) return std::unexpected(DatError::not_found(id));
  const DatFileEntry& entry = found->second;
  if (!entry.is_compressed()) return read_file_data_into(entry.offset, entry.size, out, window);
  auto read = read_file_data_into(entry.offset, entry.size, stored, window);
  if (read) decompress_lrs_into(stored, out);
  return read;
}

}  // namespace vennick::dat
