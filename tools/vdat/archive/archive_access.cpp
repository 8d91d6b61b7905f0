#include "archive/archive_access.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "archive/batched_reads.hpp"
#include "archive/worker_threads.hpp"
#include "cli/console.hpp"
#include "vennick/dat/reader.hpp"

namespace vdat {

using vennick::dat::DatDatabase;
using vennick::dat::DatError;
using vennick::dat::DatFileEntry;

namespace {

/// Where the header's file_size field lies in the archive file.
constexpr std::uint64_t kFileSizeOffset = vennick::dat::DatHeader::kOffset + 8;

std::string_view kind_of_special_file(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}

/// The header's file_size, read on its own when the archive did not open.
std::optional<std::uint32_t> header_file_size(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 4> word{};
  in.seekg(static_cast<std::streamoff>(kFileSizeOffset));
  if (!in.read(word.data(), word.size())) return std::nullopt;
  return vennick::dat::le::u32(reinterpret_cast<const std::uint8_t*>(word.data()));
}

/// Whether the file's expanded size is its stored size, with no prefix to
/// read (as DatDatabase::declared_size decides).
bool expands_to_stored_size(const DatFileEntry& entry) { return !entry.is_compressed() || entry.size < 4; }

}  // namespace

std::expected<std::uint64_t, std::string> archive_file_size(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return std::unexpected(fmt::format("cannot open {}: {}", shown_path(path), std::strerror(errno)));
  }
  if (S_ISDIR(status.st_mode)) {
    return std::unexpected(fmt::format("{} is a directory, not an archive file", shown_path(path)));
  }
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(
        fmt::format("{} is not a regular file (it is {})", shown_path(path), kind_of_special_file(status.st_mode)));
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size < kHeaderEnd) {
    return std::unexpected(fmt::format("{} is too short to be an archive: {} bytes, a header needs {}",
                                       shown_path(path), size, kHeaderEnd));
  }
  return size;
}

std::optional<std::uint64_t> check_archive_file(std::string_view command, const std::filesystem::path& path) {
  auto size = archive_file_size(path);
  if (!size) {
    report(command, "{}", size.error());
    return std::nullopt;
  }
  return *size;
}

std::expected<DatDatabase, std::string> open_archive_or_why(const std::filesystem::path& path) {
  const auto checked = archive_file_size(path);
  if (!checked) return std::unexpected(checked.error());
  const std::uint64_t size = *checked;
  auto db = DatDatabase::open(path);
  if (db) return std::move(*db);
  if (db.error().kind() == DatError::Kind::PathError) return std::unexpected(explain(db.error()));
  const auto declared = header_file_size(path);
  if (declared && *declared > size) {
    return std::unexpected(fmt::format("{} is truncated: the header says {} bytes, the file has {}; {}",
                                       shown_path(path), *declared, size, explain(db.error())));
  }
  return std::unexpected(fmt::format("{} is not a readable archive: {}", shown_path(path), explain(db.error())));
}

std::optional<DatDatabase> open_archive(std::string_view command, const std::filesystem::path& path) {
  auto db = open_archive_or_why(path);
  if (db) return std::move(*db);
  report(command, "{}", db.error());
  return std::nullopt;
}

std::string shared_chain(std::span<const std::uint32_t> group) {
  constexpr std::size_t kIdsNamed = 5;
  std::vector<std::string> others;
  for (std::size_t k = 1; k < group.size() && k <= kIdsNamed; ++k) others.push_back(format_id(group[k]));
  if (group.size() - 1 > kIdsNamed) others.push_back("...");
  return fmt::format("file {} shares its block chain with {} ({} entries in all)", format_id(group.front()),
                     fmt::join(others, ", "), group.size());
}

namespace {

std::expected<void, std::string> whole_or_why(std::uint32_t id, const std::expected<void, DatError>& read) {
  if (read) return {};
  return std::unexpected(fetch_failure(id, read.error()));
}

}  // namespace

std::expected<void, std::string> read_whole_file(const DatDatabase& db, std::uint32_t id, vennick::dat::Bytes& out) {
  return whole_or_why(id, db.get_whole_file_into(id, out));
}

std::expected<void, std::string> read_whole_file(vennick::dat::FileReader& reader, std::uint32_t id,
                                                 vennick::dat::Bytes& out) {
  return whole_or_why(id, reader.get_whole_file_into(id, out));
}

namespace {

// Prefixes a thread takes from the shared counter at a time.
constexpr std::size_t kPrefixesPerTake = 256;

/// Where the first data bytes of the chain at `offset` lie, when they fit in
/// its first block: a block starts with the 4-byte offset of the next one,
/// and the data follows.
std::optional<std::uint64_t> first_bytes_at(const DatDatabase& db, std::uint32_t offset, std::uint32_t count) {
  constexpr std::uint32_t kNextBlockWord = 4;
  if (db.header().block_size < kNextBlockWord + count) return std::nullopt;
  return std::uint64_t{offset} + kNextBlockWord;
}

/// The sizes that only a size prefix tells, read in batches: nothing when
/// that cannot be done here. Against one pread each on the threads (what
/// declared_size does), cold_info_vs_version is 3.0 rather than 5.2 and
/// `vdat info` on the many-file archive takes 66 ms rather than 106 ms
/// (medians of 4 interleaved runs each): 10,818 prefixes go to the kernel in
/// 43 calls rather than 10,818.
std::optional<std::vector<std::optional<std::uint64_t>>> declared_sizes_batched(
    const DatDatabase& db, std::span<const DatFileEntry* const> entries) {
  std::vector<std::optional<std::uint64_t>> sizes(entries.size());
  std::vector<std::uint64_t> offsets;
  std::vector<std::size_t> which;  // the entry of each offset
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (expands_to_stored_size(*entries[i])) {
      sizes[i] = entries[i]->size;
      continue;
    }
    const auto at = first_bytes_at(db, entries[i]->offset, 4);
    if (!at) return std::nullopt;
    offsets.push_back(*at);
    which.push_back(i);
  }
  auto words = read_u32s_batched(db.native_handle(), offsets);
  if (!words) return std::nullopt;
  for (std::size_t k = 0; k < which.size(); ++k) {
    if ((*words)[k]) sizes[which[k]] = *(*words)[k];
  }
  return sizes;
}

}  // namespace

std::vector<std::optional<std::uint64_t>> expanded_sizes(const DatDatabase& db,
                                                         std::span<const DatFileEntry* const> entries) {
  if (auto batched = declared_sizes_batched(db, entries)) return std::move(*batched);
  // One small read each, most of its time the system call's: shared among
  // the cores.
  std::vector<std::optional<std::uint64_t>> sizes(entries.size());
  std::atomic<std::size_t> next{0};
  run_on_threads(0, (entries.size() + kPrefixesPerTake - 1) / kPrefixesPerTake, [&] {
    for (;;) {
      const std::size_t first = next.fetch_add(kPrefixesPerTake);
      if (first >= entries.size()) return;
      const std::size_t last = std::min(entries.size(), first + kPrefixesPerTake);
      for (std::size_t i = first; i < last; ++i) {
        if (const auto size = db.declared_size(*entries[i])) sizes[i] = *size;
      }
    }
  });
  return sizes;
}

std::vector<std::uint32_t> sorted_ids(const DatDatabase& db, const std::optional<IdPrefix>& prefix) {
  std::vector<std::uint32_t> ids;
  ids.reserve(db.files().size());
  for (const auto& [id, entry] : db.files()) {  // in ascending id order
    if (!prefix || prefix->matches(id)) ids.push_back(id);
  }
  return ids;
}

}  // namespace vdat
