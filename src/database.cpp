#include "vennick/dat/database.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fmt/format.h>

#include "vennick/dat/lrs.hpp"
#include "chain_reader.hpp"

namespace vennick::dat {
namespace {

// A compressed file's stored form is read into a per-thread buffer before
// it is expanded; a buffer grown past this for one large file is released
// after it, so that an idle thread keeps little.
constexpr std::size_t kKeptStoredBytes = std::size_t{128} << 10;

// The most entries the directory walk asks room for before it has met them
// (as many as a well-formed archive of 4 GiB in 1 KiB blocks can hold): a
// bound on the address space an archive of any size or block size claims at
// open.
constexpr std::uint64_t kMostEntriesAskedFor = std::uint64_t{4} << 20;

/// Room for `count` entries where it can be had; none where even the
/// address space is refused (the walk then grows its array as it goes).
detail::EntryArray<FileMapElement> room_for_entries(std::size_t count) {
  try {
    return detail::EntryArray<FileMapElement>::with_room(count, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::uint64_t next_serial() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

/// Sequential reads from the archive file's current position; only the
/// header is read this way.
class FileSource : public SequentialReads<FileSource> {
 public:
  explicit FileSource(int fd) : fd_(fd) {}

  std::expected<void, ReadError> fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::read(fd_, out.data() + done, out.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(ReadError::source_failure(IoError::from_errno(errno)));
      }
      if (n == 0) return std::unexpected(ReadError::end_of_data());
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

 private:
  int fd_;
};

/// State of one directory walk: the entries, and the nodes already read (a
/// node met twice means a cycle or a shared subtree, which no well-formed
/// directory has).
///
/// Nodes are read in pre-order, which decides which error a damaged
/// directory reports and which of two entries with one id counts (the one
/// met last). The entries are gathered in order instead: each child before
/// the entry that follows it in its node, so that a well-formed directory,
/// whose ids ascend that way, needs no sorting. Each entry carries its
/// pre-order position for FileMap.
struct DirectoryWalk {
  const DatDatabase& db;
  detail::EntryArray<FileMapElement> entries;
  std::unordered_set<std::uint32_t> visited;
  Bytes node;  // one buffer for every node: a node's fields are copied out before its children are read
  std::uint64_t met = 0;  // entries parsed so far, in pre-order

  std::expected<void, DatError> read_node(std::uint32_t offset, std::size_t depth) {
    if (offset == 0) return {};
    if (depth >= DatDatabase::kMaxDirectoryDepth) {
      return std::unexpected(DatError::corruption(fmt::format(
          "directory deeper than {} levels at node offset 0x{:08X}", DatDatabase::kMaxDirectoryDepth, offset)));
    }
    if (!visited.insert(offset).second) {
      return std::unexpected(
          DatError::corruption(fmt::format("directory node at offset 0x{:08X} is reached twice", offset)));
    }

    if (auto r = db.read_file_data_into(offset, DatDatabase::kNodeSize, node); !r) return r;

    // The node always holds 1716 bytes, so its 62 branch words and the entry
    // count are always there.
    std::array<std::uint32_t, DatDatabase::kBranchCount> branches{};
    for (std::size_t slot = 0; slot < branches.size(); ++slot) branches[slot] = le::u32(node.data() + 4 * slot);
    const std::uint32_t entry_count = le::u32(node.data() + 4 * DatDatabase::kBranchCount);
    std::array<FileMapElement, DatDatabase::kEntrySlots> node_entries;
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
                                             std::array<FileMapElement, DatDatabase::kEntrySlots>& out) {
    constexpr std::size_t kEntriesAt = 4 * DatDatabase::kBranchCount + 4;
    if (entry_count <= DatDatabase::kEntrySlots) {
      // Every entry lies inside the node: no field can fail.
      for (std::uint32_t i = 0; i < entry_count; ++i) {
        const std::uint8_t* at = node.data() + kEntriesAt + DatFileEntry::kSize * i;
        const DatFileEntry entry{le::u32(at),      le::u32(at + 4),  le::u32(at + 8),
                                 le::u32(at + 12), le::u32(at + 16), le::u32(at + 20)};
        out[i] = FileMapElement{static_cast<std::uint32_t>(met++), entry};
      }
      return {};
    }
    // A count past the slots runs off the node; the field-by-field read names
    // the field where it does.
    Reader reader(ByteSpan(node).subspan(kEntriesAt));
    for (std::uint32_t i = 0; i < entry_count; ++i) {
      auto entry = DatFileEntry::read(reader);
      if (!entry) return std::unexpected(DatError::bin_read(std::move(entry.error())));
    }
    // Unreachable: 62 entries cannot fit in a node.
    return std::unexpected(DatError::corruption("directory node lists more entries than it holds"));
  }
};

}  // namespace

std::expected<DatDatabase, DatError> DatDatabase::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(DatError::path_error(path, IoError::from_errno(errno)));

  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(DatError::io(IoError::from_errno(err)));
  }
  if (::lseek(fd, static_cast<off_t>(DatHeader::kOffset), SEEK_SET) < 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(DatError::io(IoError::from_errno(err)));
  }
  FileSource source(fd);
  auto header = DatHeader::read(source);
  if (!header) {
    ::close(fd);
    return std::unexpected(DatError::bin_read(std::move(header.error())));
  }

  DatDatabase db(fd, *header, static_cast<std::uint64_t>(st.st_size));
  if (auto walked = db.read_directory(); !walked) return std::unexpected(std::move(walked.error()));
  return db;
}

DatDatabase::DatDatabase(int fd, DatHeader header, std::uint64_t archive_size)
    : fd_(fd), serial_(next_serial()), header_(header), archive_size_(archive_size) {}

DatDatabase::DatDatabase(DatDatabase&& other) noexcept
    : fd_(other.fd_),
      serial_(other.serial_),
      header_(other.header_),
      archive_size_(other.archive_size_),
      files_(std::move(other.files_)) {
  other.reset();
}

DatDatabase& DatDatabase::operator=(DatDatabase&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    serial_ = other.serial_;
    header_ = other.header_;
    archive_size_ = other.archive_size_;
    files_ = std::move(other.files_);
    other.reset();
  }
  return *this;
}

// Serial 0 belongs to no archive, so no read window can serve the reset
// object another archive's bytes; with no file, every read fails.
void DatDatabase::reset() noexcept {
  fd_ = -1;
  serial_ = 0;
  header_ = DatHeader{};
  archive_size_ = 0;
  files_ = FileMap{};
}

DatDatabase::~DatDatabase() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, DatError> DatDatabase::read_directory() {
  // Gathered into room for as many entries as a well-formed archive of this
  // size can hold (each file starts a block of its own). Room never written
  // costs address space only, so the entries are gathered in place, with no
  // copy as they grow and a few page faults in all; a directory that holds
  // more grows out of it.
  const std::uint64_t block_size = std::max<std::uint32_t>(header_.block_size, 1);
  const auto expected = static_cast<std::size_t>(std::min(archive_size_ / block_size, kMostEntriesAskedFor));
  DirectoryWalk walk{*this, room_for_entries(expected), {}, {}};
  if (auto walked = walk.read_node(header_.root_offset, 0); !walked) return walked;
  // The gathered array becomes the map's own: sorted in place, a repeated id
  // keeping the entry met last.
  files_ = FileMap(std::move(walk.entries));
  return {};
}

std::expected<Bytes, DatError> DatDatabase::read_file_data(std::uint32_t offset, std::uint32_t size) const {
  Bytes buffer;
  if (auto r = read_file_data_into(offset, size, buffer); !r) return std::unexpected(std::move(r.error()));
  return buffer;
}

std::expected<void, DatError> DatDatabase::read_file_data_into(std::uint32_t offset, std::uint32_t size,
                                                               Bytes& out) const {
  // No chain can deliver more bytes than the file holds; refuse before allocating.
  if (size > archive_size_) return std::unexpected(DatError::io(IoError::unexpected_eof()));
  // Room after the data for the next-block words lets the chain be read
  // with plain calls; it is given back before returning.
  const std::size_t spare = detail::chain_read_spare(header_.block_size, size);
  out.resize(size + spare);
  auto read = detail::read_chain({fd_, serial_, header_.block_size}, offset, std::span(out.data(), size), spare);
  out.resize(size);
  return read;
}

std::expected<void, DatError> DatDatabase::read_file_data_into(std::uint32_t offset,
                                                               std::span<std::uint8_t> out) const {
  if (out.size() > archive_size_) return std::unexpected(DatError::io(IoError::unexpected_eof()));
  return detail::read_chain({fd_, serial_, header_.block_size}, offset, out);
}

std::expected<Bytes, DatError> DatDatabase::get_file(std::uint32_t id) const {
  Bytes out;
  if (auto r = get_file_into(id, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<void, DatError> DatDatabase::get_file_into(std::uint32_t id, Bytes& out) const {
  const auto found = files_.find(id);
  if (found == files_.end()) return std::unexpected(DatError::not_found(id));
  const DatFileEntry& entry = found->second;
  if (!entry.is_compressed()) return read_file_data_into(entry.offset, entry.size, out);

  thread_local Bytes stored;
  auto read = read_file_data_into(entry.offset, entry.size, stored);
  if (read) decompress_lrs_into(stored, out);
  if (stored.capacity() > kKeptStoredBytes) Bytes().swap(stored);
  return read;
}

}  // namespace vennick::dat
