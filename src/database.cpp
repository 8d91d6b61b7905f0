#include "vennick/dat/database.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fmt/format.h>

#include "vennick/dat/utils.hpp"
#include "block_window.hpp"

namespace vennick::dat {
namespace {

constexpr std::uint32_t kNextWordSize = 4;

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

/// State of one directory walk: the entries in the order they were met, and
/// the nodes already read (a node met twice means a cycle or a shared
/// subtree, which no well-formed directory has).
struct DirectoryWalk {
  const DatDatabase& db;
  std::vector<DatFileEntry> entries;
  std::unordered_set<std::uint32_t> visited;
  Bytes node;  // one buffer for every node: a node's fields are copied out before its children are read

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
    if (auto r = read_entries(entry_count); !r) return r;

    if (branches[0] == 0) return {};  // a leaf
    // A node with n entries has n + 1 children; the entry count is at most 61
    // here, or the entries above would have run past the node.
    for (std::size_t slot = 0; slot <= entry_count && slot < branches.size(); ++slot) {
      if (branches[slot] == 0) continue;
      if (auto r = read_node(branches[slot], depth + 1); !r) return r;
    }
    return {};
  }

  std::expected<void, DatError> read_entries(std::uint32_t entry_count) {
    constexpr std::size_t kEntriesAt = 4 * DatDatabase::kBranchCount + 4;
    if (entry_count <= DatDatabase::kEntrySlots) {
      // Every entry lies inside the node: no field can fail.
      for (std::uint32_t i = 0; i < entry_count; ++i) {
        const std::uint8_t* at = node.data() + kEntriesAt + DatFileEntry::kSize * i;
        entries.push_back(DatFileEntry{le::u32(at), le::u32(at + 4), le::u32(at + 8), le::u32(at + 12),
                                       le::u32(at + 16), le::u32(at + 20)});
      }
      return {};
    }
    // A count past the slots runs off the node; the field-by-field read names
    // the field where it does.
    Reader reader(ByteSpan(node).subspan(kEntriesAt));
    for (std::uint32_t i = 0; i < entry_count; ++i) {
      auto entry = DatFileEntry::read(reader);
      if (!entry) return std::unexpected(DatError::bin_read(std::move(entry.error())));
      entries.push_back(*entry);
    }
    return {};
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
    : fd_(std::exchange(other.fd_, -1)),
      serial_(other.serial_),
      header_(other.header_),
      archive_size_(other.archive_size_),
      files_(std::move(other.files_)),
      index_(std::move(other.index_)) {}

DatDatabase& DatDatabase::operator=(DatDatabase&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    serial_ = other.serial_;
    header_ = other.header_;
    archive_size_ = other.archive_size_;
    files_ = std::move(other.files_);
    index_ = std::move(other.index_);
  }
  return *this;
}

DatDatabase::~DatDatabase() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, DatError> DatDatabase::read_directory() {
  DirectoryWalk walk{*this, {}, {}, {}};
  if (auto walked = walk.read_node(header_.root_offset, 0); !walked) return walked;
  // Gathered first and inserted once their number is known, so the map is
  // sized once instead of rehashing as it grows. A repeated id keeps the
  // entry met last.
  files_.reserve(walk.entries.size());
  for (const DatFileEntry& entry : walk.entries) files_.insert_or_assign(entry.id, entry);
  index_ = detail::EntryIndex<DatFileEntry>(walk.entries);
  return {};
}

std::expected<Bytes, DatError> DatDatabase::read_file_data(std::uint32_t offset, std::uint32_t size) const {
  Bytes buffer;
  if (auto r = read_file_data_into(offset, size, buffer); !r) return std::unexpected(std::move(r.error()));
  return buffer;
}

// Follows the chain block by block: each block's next-block word, then its
// data; a block whose word is 0 is the last and supplies everything left in
// one contiguous run. The loop ends when `size` bytes are gathered, without
// reading the word of a block that is not needed. Bytes come from the
// thread's read window where it holds them and from exact reads otherwise.
std::expected<void, DatError> DatDatabase::read_file_data_into(std::uint32_t offset, std::uint32_t size,
                                                               Bytes& out) const {
  // No chain can deliver more bytes than the file holds; refuse before allocating.
  if (size > archive_size_) return std::unexpected(DatError::io(IoError::unexpected_eof()));
  out.resize(size);
  return read_file_data_into(offset, std::span<std::uint8_t>(out));
}

std::expected<void, DatError> DatDatabase::read_file_data_into(std::uint32_t offset,
                                                               std::span<std::uint8_t> out) const {
  if (out.size() > archive_size_) return std::unexpected(DatError::io(IoError::unexpected_eof()));
  const std::size_t size = out.size();

  auto& window = detail::BlockWindow::for_this_thread();
  const std::uint64_t data_per_block = header_.block_size > kNextWordSize ? header_.block_size - kNextWordSize : 0;
  // Bytes a chain occupies when its blocks lie end to end.
  const auto span_of = [&](std::uint64_t bytes) {
    const std::uint64_t blocks = data_per_block == 0 ? 1 : (bytes + data_per_block - 1) / data_per_block;
    return bytes + kNextWordSize * blocks;
  };
  // A fragmented chain misses the window at every jump; reading ahead on each
  // miss is bounded so that no chain costs more than a few times its span.
  std::uint64_t readahead_budget = 4 * span_of(size) + detail::BlockWindow::kCapacity;
  std::size_t done = 0;
  std::uint64_t current = offset;  // 64 bits: a block offset + 4 may pass 2^32
  std::uint64_t previous = offset;
  while (done < size) {
    const std::size_t remaining = size - done;

    std::uint32_t next = 0;
    auto held = window.from(serial_, current);
    if (held.size() < kNextWordSize && done == 0 && remaining <= data_per_block &&
        read_single_block(current, std::span(out).first(remaining))) {
      return {};  // a one-block file, read with its next-block word in one call
    }
    if (held.size() < kNextWordSize) {
      const std::uint64_t wanted = span_of(remaining);
      if (done == 0) {
        window.fill_at_chain_start(serial_, fd_, current, wanted);
      } else {
        const std::uint64_t one_block = std::max<std::uint64_t>(header_.block_size, kNextWordSize);
        const std::uint64_t length = readahead_budget >= wanted ? wanted : one_block;
        readahead_budget -= std::min(readahead_budget, length);
        window.fill_in_chain(serial_, fd_, current, current < previous, one_block, length);
      }
      held = window.from(serial_, current);
    }
    if (held.size() >= kNextWordSize) {
      next = le::u32(held.data());
    } else {
      std::array<std::uint8_t, kNextWordSize> word{};
      if (auto r = read_exact_at_compat(fd_, word, current); !r) return std::unexpected(DatError::io(r.error()));
      next = le::u32(word.data());
    }

    std::size_t to_read = remaining;
    if (next != 0) {
      // A block of 4 bytes or fewer carries no data: following it would never end.
      if (header_.block_size <= kNextWordSize) {
        return std::unexpected(DatError::corruption(fmt::format(
            "block size {} leaves no room for data in the chain at offset 0x{:08X}", header_.block_size, current)));
      }
      to_read = std::min<std::size_t>(remaining, data_per_block);
    }

    const std::uint64_t data_at = current + kNextWordSize;
    const auto in_window = window.from(serial_, data_at);
    const std::size_t copied = std::min(in_window.size(), to_read);
    if (copied > 0) std::memcpy(out.data() + done, in_window.data(), copied);
    if (copied < to_read) {
      auto r = read_exact_at_compat(fd_, std::span(out).subspan(done + copied, to_read - copied), data_at + copied);
      if (!r) return std::unexpected(DatError::io(r.error()));
    }
    done += to_read;
    previous = current;
    current = next;
  }
  return {};
}

// Reads a block's next-block word and `data.size()` data bytes in one call.
// Any word is fine: the data fits this block whether or not it is the last.
// Returns false, having read nothing that counts, when the call comes up
// short; the caller then takes the block-by-block path, which reports why.
bool DatDatabase::read_single_block(std::uint64_t block_offset, std::span<std::uint8_t> data) const {
  std::array<std::uint8_t, kNextWordSize> word{};
  iovec parts[2] = {{word.data(), word.size()}, {data.data(), data.size()}};
  if (block_offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  const ssize_t n = ::preadv(fd_, parts, 2, static_cast<off_t>(block_offset));
  return n == static_cast<ssize_t>(word.size() + data.size());
}

std::expected<Bytes, DatError> DatDatabase::get_file(std::uint32_t id) const {
  Bytes out;
  if (auto r = get_file_into(id, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<void, DatError> DatDatabase::get_file_into(std::uint32_t id, Bytes& out) const {
  const DatFileEntry* found = index_.find(id);
  if (found == nullptr) return std::unexpected(DatError::not_found(id));
  const DatFileEntry& entry = *found;
  if (!entry.is_compressed()) return read_file_data_into(entry.offset, entry.size, out);

  thread_local Bytes stored;
  if (auto r = read_file_data_into(entry.offset, entry.size, stored); !r) return r;
  decompress_lrs_into(stored, out);
  return {};
}

}  // namespace vennick::dat
