#include "diff_compare.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <span>
#include <vector>

#include "diff_records.hpp"
#include "worker_threads.hpp"

namespace vdat {

using namespace vennick::dat;

namespace {

/// Pairs per unit of work: enough that a thread reads runs of neighbouring
/// files, few enough that both threads finish together.
constexpr std::size_t kChunkPairs = 512;
/// Old bytes a thread gathers before it reads their new side: several times
/// the read-ahead of get_file, which each switch between the archives throws
/// away, yet few enough to stay in the cache until they are compared.
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;

constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

/// One id of either archive, as the positions of its entries in each side's
/// directory (kAbsent on a side that lacks it). Positions rather than copies
/// of the entries keep the list small: it is built and sorted before any
/// file is read.
struct FilePair {
  std::uint32_t old_position = kAbsent;
  std::uint32_t new_position = kAbsent;
  /// Where the pair is read in turn: the old archive's files in the order it
  /// stores them, then the added files in the order the new one does.
  std::uint64_t read_order = 0;
};

/// The ids under the prefix of both directories, each once, by merging the
/// two ascending id sequences.
std::vector<FilePair> pair_files(const FileMap& old_files, const FileMap& new_files,
                                 const std::optional<IdPrefix>& prefix) {
  const auto wanted = [&](std::uint32_t id) { return !prefix || prefix->matches(id); };
  std::vector<FilePair> pairs;
  // Room for every id at once: growing would copy the list and touch twice
  // the memory; room that is never used is never touched.
  pairs.reserve(old_files.size() + new_files.size());
  const auto old_begin = old_files.begin();
  const auto new_begin = new_files.begin();
  auto a = old_begin;
  auto b = new_begin;
  while (a != old_files.end() || b != new_files.end()) {
    FilePair pair;
    std::uint32_t id = 0;
    if (b == new_files.end() || (a != old_files.end() && a->first < b->first)) {
      id = a->first;
      pair = {static_cast<std::uint32_t>(a - old_begin), kAbsent, a->second.offset};
      ++a;
    } else if (a == old_files.end() || b->first < a->first) {
      id = b->first;
      pair = {kAbsent, static_cast<std::uint32_t>(b - new_begin), (std::uint64_t{1} << 32) | b->second.offset};
      ++b;
    } else {
      id = a->first;
      pair = {static_cast<std::uint32_t>(a - old_begin), static_cast<std::uint32_t>(b - new_begin), a->second.offset};
      ++a;
      ++b;
    }
    if (wanted(id)) pairs.push_back(pair);
  }
  return pairs;
}

EntryFields fields_of(const DatFileEntry& entry) { return {entry.bit_flags, entry.timestamp, entry.version}; }

/// Reads `id` into `out`; on failure returns the error's debug form.
std::optional<std::string> read_into(const DatDatabase& db, std::uint32_t id, Bytes& out) {
  auto read = db.get_file_into(id, out);
  if (read) return std::nullopt;
  return fmt::format("{:?}", read.error());
}

bool same_bytes(ByteSpan a, ByteSpan b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

/// The old side of one pair as read: where its bytes lie in the batch, or why it failed.
struct OldRead {
  std::size_t start = 0;
  std::size_t size = 0;
  std::optional<std::string> error;
};

/// One thread's buffers, reused for every batch it reads.
struct Buffers {
  Bytes file;                      ///< the file being read
  Bytes old_batch;                 ///< the old side's bytes of a batch, one file after the other
  std::vector<OldRead> old_reads;  ///< per pair of the batch
};

/// The two sides of the archives being compared.
struct Sides {
  const DatDatabase& old_db;
  const DatDatabase& new_db;
  FileMap::const_iterator old_entries;
  FileMap::const_iterator new_entries;
  bool records = false;
};

/// Classifies one pair whose old side has been read; nothing when it is unchanged.
std::optional<FileDifference> compare_pair(const Sides& sides, const FilePair& pair,
                                           const std::optional<std::string>& old_error, ByteSpan old_bytes,
                                           Bytes& new_bytes) {
  const bool in_old = pair.old_position != kAbsent;
  const bool in_new = pair.new_position != kAbsent;
  const std::uint32_t id =
      in_old ? sides.old_entries[pair.old_position].first : sides.new_entries[pair.new_position].first;
  FileDifference d;
  d.id = id;
  d.old_error = old_error;
  d.old_size = old_error ? 0 : old_bytes.size();
  if (in_new) {
    d.new_error = read_into(sides.new_db, id, new_bytes);
    d.new_size = d.new_error ? 0 : new_bytes.size();
  }
  if (d.old_error || d.new_error) {
    d.kind = DiffClass::Unreadable;
  } else if (!in_old) {
    d.kind = DiffClass::Added;
  } else if (!in_new) {
    d.kind = DiffClass::Removed;
  } else if (!same_bytes(old_bytes, new_bytes)) {
    d.kind = DiffClass::Changed;
    if (const auto type = record_type_of(id); sides.records && type) {
      d.records = compare_records(*type, old_bytes, new_bytes);
    }
  } else if (fields_of(sides.old_entries[pair.old_position].second) !=
             fields_of(sides.new_entries[pair.new_position].second)) {
    d.kind = DiffClass::Metadata;
    d.old_fields = fields_of(sides.old_entries[pair.old_position].second);
    d.new_fields = fields_of(sides.new_entries[pair.new_position].second);
  } else {
    return std::nullopt;
  }
  return d;
}

/// Compares the pairs of one chunk, batch by batch: first the old side of a
/// batch, then the new side. Reading each archive in a run of its own keeps
/// the read-ahead of get_file, which alternating between two archives on one
/// thread would throw away at every file. A batch ends once its old bytes
/// pass kBatchBytes, which bounds what a thread holds.
void compare_chunk(const Sides& sides, std::span<const FilePair> chunk, Buffers& buffers,
                   std::vector<FileDifference>& differences, std::uint64_t& unchanged) {
  // Room for a whole batch from the start: growing it would copy the bytes
  // and touch twice the memory.
  buffers.old_batch.reserve(kBatchBytes);
  std::size_t begin = 0;
  while (begin < chunk.size()) {
    buffers.old_batch.clear();
    buffers.old_reads.clear();
    std::size_t end = begin;
    for (; end < chunk.size() && buffers.old_batch.size() < kBatchBytes; ++end) {
      OldRead& read = buffers.old_reads.emplace_back();
      if (chunk[end].old_position == kAbsent) continue;
      read.error = read_into(sides.old_db, sides.old_entries[chunk[end].old_position].first, buffers.file);
      if (read.error) continue;
      read.start = buffers.old_batch.size();
      read.size = buffers.file.size();
      buffers.old_batch.insert(buffers.old_batch.end(), buffers.file.begin(), buffers.file.end());
    }
    for (std::size_t i = begin; i < end; ++i) {
      const OldRead& read = buffers.old_reads[i - begin];
      const ByteSpan old_bytes = ByteSpan(buffers.old_batch).subspan(read.start, read.size);
      auto difference = compare_pair(sides, chunk[i], read.error, old_bytes, buffers.file);
      if (difference) {
        differences.push_back(std::move(*difference));
      } else {
        ++unchanged;
      }
    }
    begin = end;
  }
}

}  // namespace

DiffReport compare_archives(const DatDatabase& old_db, const DatDatabase& new_db, const CompareOptions& options) {
  std::vector<FilePair> pairs = pair_files(old_db.files(), new_db.files(), options.prefix);
  // Read in storage order: a new version of an archive keeps most files where
  // they were, so both sides are read front to back, with the read-ahead of
  // get_file, rather than jumping about as ids do.
  const auto by_read_order = [](const FilePair& a, const FilePair& b) { return a.read_order < b.read_order; };
  if (!std::is_sorted(pairs.begin(), pairs.end(), by_read_order)) std::sort(pairs.begin(), pairs.end(), by_read_order);
  const Sides sides{old_db, new_db, old_db.files().begin(), new_db.files().begin(), options.records};
  const std::size_t chunk_count = (pairs.size() + kChunkPairs - 1) / kChunkPairs;

  std::vector<std::vector<FileDifference>> chunk_differences(chunk_count);
  std::atomic<std::uint64_t> unchanged{0};
  std::atomic<std::size_t> next_chunk{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;

  const auto work = [&] {
    Buffers buffers;
    for (std::size_t c = next_chunk++; c < chunk_count; c = next_chunk++) {
      try {
        const std::size_t begin = c * kChunkPairs;
        const std::size_t end = std::min(pairs.size(), begin + kChunkPairs);
        std::uint64_t same = 0;
        compare_chunk(sides, std::span(pairs).subspan(begin, end - begin), buffers, chunk_differences[c], same);
        unchanged += same;
      } catch (...) {  // e.g. out of memory: stop every thread and hand it to the caller
        const std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        next_chunk = chunk_count;
        return;
      }
    }
  };

  run_on_threads(options.jobs, chunk_count, work);
  if (failure) std::rethrow_exception(failure);

  DiffReport report;
  report.summary.unchanged = unchanged;
  std::size_t total = 0;
  for (const auto& chunk : chunk_differences) total += chunk.size();
  report.differences.reserve(total);
  for (auto& chunk : chunk_differences) {
    for (FileDifference& d : chunk) {
      ++report.summary.counts[static_cast<std::size_t>(d.kind)];
      report.differences.push_back(std::move(d));
    }
  }
  // Only the differences are sorted; the ids are unique, so the order is the
  // same for any number of threads.
  std::sort(report.differences.begin(), report.differences.end(),
            [](const FileDifference& a, const FileDifference& b) { return a.id < b.id; });
  return report;
}

}  // namespace vdat
