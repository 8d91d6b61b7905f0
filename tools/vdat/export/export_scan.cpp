#include "export/export_scan.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "archive/archive_access.hpp"
#include "archive/worker_threads.hpp"
#include "vennick/dat/chain_overlap.hpp"
#include "vennick/dat/file_reader.hpp"

namespace vdat::exporting {

using namespace vennick::dat;

namespace {

/// A batch holds at most this many entries and this many stored bytes (a
/// single larger file makes a batch of its own): the parsed records wait in
/// memory until the batch is written, so this bounds what they hold.
constexpr std::size_t kBatchEntries = 1024;
constexpr std::uint64_t kBatchStoredBytes = std::uint64_t{16} << 20;
/// A file at least this large is read on one thread, alone, so that two
/// such files are never held at once.
constexpr std::uint64_t kAloneBytes = std::uint64_t{8} << 20;

/// SHA-256 through one context, which every file a thread reads reuses,
/// and the digest fetched once: EVP_Digest allocates a context and fetches
/// the digest (a lock) for each file. Against it, exporting the
/// 100,000-file benchmark archive took 0.72 s of CPU rather than 0.81 s,
/// and 0.79 s rather than 0.91 s (medians of two sets of 6 alternating
/// runs: 11-13%; wall time, noisier on a shared machine, 0.86 s and 0.96 s).
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_) throw std::bad_alloc();
  }

  ContentHash operator()(ByteSpan bytes) {
    static EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    ContentHash hash{};
    unsigned int length = 0;
    if (digest == nullptr || EVP_DigestInit_ex2(context_.get(), digest, nullptr) != 1 ||
        EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context_.get(), hash.data(), &length) != 1 || length != hash.size()) {
      throw std::runtime_error("the SHA-256 digest is not available");
    }
    return hash;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

/// What a reading thread reads each file of a batch with.
struct Worker {
  explicit Worker(const DatDatabase& db) : reader(db) {}
  FileReader reader;  // its window reads ahead
  Bytes bytes;
  Sha256 sha256;
};

EntryResult read_entry(Worker& worker, const DatFileEntry& entry) {
  const Bytes& bytes = worker.bytes;
  EntryResult result;
  result.entry = &entry;
  result.type = record_type_of(entry.id);
  if (auto read = worker.reader.get_whole_file_into(entry.id, worker.bytes); !read) {
    result.error = file_failure_message(entry.id, read.error());
    return result;
  }
  result.expanded_size = bytes.size();
  result.hash = worker.sha256(bytes);
  if (!result.type) return result;
  auto record = parse_record(*result.type, bytes);
  if (!record) {
    // The sentence of vdat show.
    result.error = fmt::format("file 0x{:08X} does not parse as {}: {}", entry.id, record_type_name(*result.type),
                               DatError::bin_read(std::move(record.error())).message());
    return result;
  }
  result.record = std::move(*record);
  return result;
}

/// The entries of `db` to export, ids ascending.
std::vector<const DatFileEntry*> wanted_entries(const DatDatabase& db, const ScanOptions& options) {
  std::vector<const DatFileEntry*> entries;
  entries.reserve(db.files().size());
  for (const auto& [id, entry] : db.files()) {
    if (!options.wanted || options.wanted(record_type_of(id))) entries.push_back(&entry);
  }
  return entries;
}

/// The end of the batch that starts at `begin`.
std::size_t batch_end(std::span<const DatFileEntry* const> entries, std::size_t begin) {
  if (entries[begin]->size >= kAloneBytes) return begin + 1;
  std::uint64_t bytes = 0;
  std::size_t end = begin;
  while (end < entries.size() && end - begin < kBatchEntries && entries[end]->size < kAloneBytes &&
         bytes + entries[end]->size <= kBatchStoredBytes) {
    bytes += entries[end]->size;
    ++end;
  }
  return std::max(end, begin + 1);
}

}  // namespace

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return text;
}

std::expected<ScanCounts, std::string> scan_archives(std::span<const std::filesystem::path> paths, ExportWriter& writer,
                                                     const ScanOptions& options) {
  ScanCounts counts;
  std::int64_t entry_key = 0;
  for (const std::filesystem::path& path : paths) {
    const auto archive_key = static_cast<std::int64_t>(++counts.archives);
    auto db = open_archive_or_why(path);
    if (!db) {
      if (options.strict) return std::unexpected(db.error());
      ++counts.failures;
      writer.archive(archive_key, path, nullptr, db.error());
      continue;
    }
    writer.archive(archive_key, path, &*db, {});
    const std::vector<const DatFileEntry*> entries = wanted_entries(*db, options);
    // Entries pointed at one chain would each be read in full: a small
    // archive could cost any time. Then its entries are listed unread.
    if (const ChainOverlap overlap = find_chain_overlap(*db); overlap.exceeds_archive()) {
      const std::string why = fmt::format(
          "not read: the entries' block chains overlap, and reading every file would read {} bytes of an archive "
          "of {}",
          overlap.stored_bytes, overlap.archive_size);
      if (options.strict) return std::unexpected(why);
      for (const DatFileEntry* entry : entries) {
        ++counts.failures;
        writer.entry(archive_key, ++entry_key, EntryResult{entry, record_type_of(entry->id), {}, {}, {}, why});
        ++counts.entries;
      }
      continue;
    }
    std::vector<EntryResult> results;
    for (std::size_t begin = 0; begin < entries.size();) {
      const std::size_t end = batch_end(entries, begin);
      results.assign(end - begin, EntryResult{});
      std::atomic<std::size_t> next{begin};
      run_on_threads(end - begin == 1 ? 1 : options.jobs, end - begin, [&] {
        Worker worker(*db);
        for (std::size_t i = next++; i < end; i = next++) results[i - begin] = read_entry(worker, *entries[i]);
      });
      for (const EntryResult& result : results) {
        if (!result.error.empty()) {
          if (options.strict) return std::unexpected(result.error);
          ++counts.failures;
        }
        writer.entry(archive_key, ++entry_key, result);
        ++counts.entries;
      }
      begin = end;
    }
  }
  return counts;
}

}  // namespace vdat::exporting
