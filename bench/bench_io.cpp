// Reading files out of an archive, each beside what the same machine does
// with plain reads of the same archive file:
//   bulk extraction  get_file of every file of the bulk archive, in storage
//                    order, beside sequential 1 MiB reads of the whole file;
//   random access    get_file of 20,000 random uncompressed files of the
//                    many-file archive, beside one exact positioned read per
//                    file of its stored bytes;
//   opening          DatDatabase::open of the many-file archive, beside
//                    inserting the same entries into the same kind of map.
// Random access draws uncompressed files only, so that both sides move the
// same bytes and the figure measures the reading, not LRS expansion.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench_archives.hpp"
#include "bench_support.hpp"

namespace vennick::dat::bench {
namespace {

constexpr std::size_t kSequentialReadBytes = std::size_t{1} << 20;
constexpr std::size_t kRandomIdCount = 20'000;

/// A read-only descriptor of a data file, for the plain-read baselines.
class PlainFile {
 public:
  explicit PlainFile(std::string_view name) {
    const std::filesystem::path path = bench_paths().data_dir / name;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~PlainFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  PlainFile(const PlainFile&) = delete;
  PlainFile& operator=(const PlainFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }

  /// Fills `buffer` from `offset`, as one pread unless the kernel splits it.
  bool read_exact(std::span<std::uint8_t> buffer, std::uint64_t offset) const {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  /// One read of up to `buffer.size()` bytes; the count read, 0 at the end.
  std::size_t read_some(std::span<std::uint8_t> buffer, std::uint64_t offset) const {
    ssize_t n = 0;
    do {
      n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : static_cast<std::size_t>(n);
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

void bulk_get_file(benchmark::State& state) {
  const auto db = shared_archive(kBulkArchiveName);
  if (!db) return state.SkipWithError(db.error().c_str());
  const std::vector<std::uint32_t> ids = ids_in_storage_order(**db);
  Bytes buffer;
  FileReader reader(**db);  // a pass in storage order reads ahead through it
  std::uint64_t payload = 0;
  for (auto _ : state) {
    payload = 0;
    for (const std::uint32_t id : ids) {
      const auto size = fetch_file(reader, id, buffer);
      if (!size) return state.SkipWithError(size.error().message().c_str());
      payload += *size;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(payload) * state.iterations());
  state.counters["files"] = static_cast<double>(ids.size());
  state.counters["payload_MiB"] = static_cast<double>(payload) / (1 << 20);
}

void bulk_sequential_reads(benchmark::State& state) {
  const PlainFile file(kBulkArchiveName);
  if (!file.ok()) return state.SkipWithError("cannot open the bulk archive");
  Bytes buffer(kSequentialReadBytes);
  for (auto _ : state) {
    std::uint64_t offset = 0;
    while (const std::size_t n = file.read_some(buffer, offset)) offset += n;
    if (offset != file.size()) return state.SkipWithError("short read of the bulk archive");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(file.size()) * state.iterations());
  state.counters["archive_MiB"] = static_cast<double>(file.size()) / (1 << 20);
}

/// 20,000 uncompressed files of the many-file archive in a fixed random order.
std::vector<DatFileEntry> random_uncompressed_entries(const DatDatabase& db) {
  std::vector<DatFileEntry> entries;
  for (const auto& [id, entry] : db.files()) {
    if (!entry.is_compressed()) entries.push_back(entry);  // in id order
  }
  std::mt19937 rng(20'000);
  std::shuffle(entries.begin(), entries.end(), rng);
  entries.resize(std::min(entries.size(), kRandomIdCount));
  return entries;
}

void random_get_file(benchmark::State& state) {
  const auto db = shared_archive(kManyFileArchiveName);
  if (!db) return state.SkipWithError(db.error().c_str());
  const std::vector<DatFileEntry> entries = random_uncompressed_entries(**db);
  Bytes buffer;
  for (auto _ : state) {
    for (const DatFileEntry& entry : entries) {
      const auto size = fetch_file(**db, entry.id, buffer);
      if (!size) return state.SkipWithError(size.error().message().c_str());
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(entries.size()) * state.iterations());
}

void random_one_read_per_file(benchmark::State& state) {
  const auto db = shared_archive(kManyFileArchiveName);
  if (!db) return state.SkipWithError(db.error().c_str());
  const PlainFile file(kManyFileArchiveName);
  if (!file.ok()) return state.SkipWithError("cannot open the many-file archive");
  const std::vector<DatFileEntry> entries = random_uncompressed_entries(**db);
  Bytes buffer;
  for (auto _ : state) {
    for (const DatFileEntry& entry : entries) {
      buffer.resize(entry.size);
      // The stored bytes after the first block's next-block word; a chain
      // at the very end of the file is read from where it still fits.
      const std::uint64_t offset = std::min<std::uint64_t>(entry.offset + 4, file.size() - entry.size);
      if (!file.read_exact(buffer, offset)) return state.SkipWithError("short read of the many-file archive");
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(entries.size()) * state.iterations());
}

void open_archive_named(benchmark::State& state, std::string_view name) {
  const std::filesystem::path path = bench_paths().data_dir / name;
  std::size_t entries = 0;
  for (auto _ : state) {
    auto db = DatDatabase::open(path);
    if (!db) return state.SkipWithError(db.error().message().c_str());
    entries = db->files().size();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
}

void open_many_files(benchmark::State& state) { open_archive_named(state, kManyFileArchiveName); }

void map_build_from_memory(benchmark::State& state) {
  const auto db = shared_archive(kManyFileArchiveName);
  if (!db) return state.SkipWithError(db.error().c_str());
  // Inserted in id order (the order files() iterates in); the map's cost
  // hardly depends on the order.
  std::vector<DatFileEntry> entries;
  for (const auto& [id, entry] : (*db)->files()) entries.push_back(entry);
  for (auto _ : state) {
    std::unordered_map<std::uint32_t, DatFileEntry> files;
    for (const DatFileEntry& entry : entries) files.insert_or_assign(entry.id, entry);
    benchmark::DoNotOptimize(files.size());
  }
  state.counters["entries"] = static_cast<double>(entries.size());
}

}  // namespace

void register_io_benchmarks() {
  benchmark::RegisterBenchmark(std::string(names::kBulkGetFile).c_str(), bulk_get_file)->UseRealTime();
  benchmark::RegisterBenchmark(std::string(names::kBulkSequential).c_str(), bulk_sequential_reads)->UseRealTime();
  benchmark::RegisterBenchmark(std::string(names::kRandomGetFile).c_str(), random_get_file)->UseRealTime();
  benchmark::RegisterBenchmark(std::string(names::kRandomOneRead).c_str(), random_one_read_per_file)->UseRealTime();
  benchmark::RegisterBenchmark(std::string(names::kOpen).c_str(), open_many_files)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  for (const auto& [name, archive] : {std::pair{names::kOpenOrdinaryIds, kOrdinaryIdArchiveName},
                                      std::pair{names::kOpenCollidingIds, kCollidingIdArchiveName}}) {
    benchmark::RegisterBenchmark(std::string(name).c_str(),
                                 [archive = archive](benchmark::State& state) { open_archive_named(state, archive); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark(std::string(names::kMapBuild).c_str(), map_build_from_memory)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace vennick::dat::bench
