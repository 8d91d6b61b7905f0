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

/// Files per unit of work: enough that a thread reads runs of neighbouring
/// files, few enough that both threads finish together.
constexpr std::size_t kChunkIds = 512;
/// Old bytes a thread gathers before it reads their new side.
constexpr std::size_t kBatchBytes = std::size_t{4} << 20;

struct ListedFile {
  std::uint32_t id = 0;
  std::uint32_t offset = 0;
  EntryFields fields;
};

/// One id of either archive and its directory fields on each side that holds it.
struct IdPair {
  std::uint32_t id = 0;
  std::optional<EntryFields> old_entry;
  std::optional<EntryFields> new_entry;
  /// Where the pair is read in turn: the old archive's files in the order it
  /// stores them, then the added files in the order the new one does.
  std::uint64_t read_order = 0;
};

/// The archive's files under the prefix, in ascending id order (the order
/// the files map iterates in).
std::vector<ListedFile> listed_files(const DatDatabase& db, const std::optional<IdPrefix>& prefix) {
  std::vector<ListedFile> listed;
  listed.reserve(db.files().size());
  for (const auto& [id, entry] : db.files()) {
    if (!prefix || prefix->matches(id)) {
      listed.push_back({id, entry.offset, {entry.bit_flags, entry.timestamp, entry.version}});
    }
  }
  return listed;
}

/// Merges two ascending id sequences into one, each id once.
std::vector<IdPair> merge_ids(const std::vector<ListedFile>& old_files, const std::vector<ListedFile>& new_files) {
  std::vector<IdPair> pairs;
  pairs.reserve(std::max(old_files.size(), new_files.size()));
  auto a = old_files.begin();
  auto b = new_files.begin();
  while (a != old_files.end() || b != new_files.end()) {
    if (b == new_files.end() || (a != old_files.end() && a->id < b->id)) {
      pairs.push_back({a->id, a->fields, std::nullopt, a->offset});
      ++a;
    } else if (a == old_files.end() || b->id < a->id) {
      pairs.push_back({b->id, std::nullopt, b->fields, (std::uint64_t{1} << 32) | b->offset});
      ++b;
    } else {
      pairs.push_back({a->id, a->fields, b->fields, a->offset});
      ++a;
      ++b;
    }
  }
  return pairs;
}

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

/// Classifies one pair whose old side has been read; nothing when it is unchanged.
std::optional<FileDifference> compare_pair(const DatDatabase& new_db, const IdPair& pair, const OldRead& old_read,
                                           ByteSpan old_bytes, bool records, Bytes& new_bytes) {
  FileDifference d;
  d.id = pair.id;
  d.old_error = old_read.error;
  d.old_size = old_read.size;
  if (pair.new_entry) {
    d.new_error = read_into(new_db, pair.id, new_bytes);
    d.new_size = d.new_error ? 0 : new_bytes.size();
  }
  if (d.old_error || d.new_error) {
    d.kind = DiffClass::Unreadable;
  } else if (!pair.old_entry) {
    d.kind = DiffClass::Added;
  } else if (!pair.new_entry) {
    d.kind = DiffClass::Removed;
  } else if (!same_bytes(old_bytes, new_bytes)) {
    d.kind = DiffClass::Changed;
    if (const auto type = record_type_of(pair.id); records && type) {
      d.records = compare_records(*type, old_bytes, new_bytes);
    }
  } else if (*pair.old_entry != *pair.new_entry) {
    d.kind = DiffClass::Metadata;
    d.old_fields = *pair.old_entry;
    d.new_fields = *pair.new_entry;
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
void compare_chunk(const DatDatabase& old_db, const DatDatabase& new_db, std::span<const IdPair> chunk, bool records,
                   Buffers& buffers, std::vector<FileDifference>& differences, std::uint64_t& unchanged) {
  std::size_t begin = 0;
  while (begin < chunk.size()) {
    buffers.old_batch.clear();
    buffers.old_reads.clear();
    std::size_t end = begin;
    for (; end < chunk.size() && buffers.old_batch.size() < kBatchBytes; ++end) {
      OldRead& read = buffers.old_reads.emplace_back();
      if (!chunk[end].old_entry) continue;
      read.error = read_into(old_db, chunk[end].id, buffers.file);
      if (read.error) continue;
      read.start = buffers.old_batch.size();
      read.size = buffers.file.size();
      buffers.old_batch.insert(buffers.old_batch.end(), buffers.file.begin(), buffers.file.end());
    }
    for (std::size_t i = begin; i < end; ++i) {
      const OldRead& read = buffers.old_reads[i - begin];
      const ByteSpan old_bytes = ByteSpan(buffers.old_batch).subspan(read.start, read.size);
      auto difference = compare_pair(new_db, chunk[i], read, old_bytes, records, buffers.file);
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
  std::vector<IdPair> pairs = merge_ids(listed_files(old_db, options.prefix), listed_files(new_db, options.prefix));
  // Read in storage order: a new version of an archive keeps most files where
  // they were, so both sides are read front to back, with the read-ahead of
  // get_file, rather than jumping about as ids do.
  std::sort(pairs.begin(), pairs.end(), [](const IdPair& a, const IdPair& b) { return a.read_order < b.read_order; });
  const std::size_t chunk_count = (pairs.size() + kChunkIds - 1) / kChunkIds;

  std::vector<std::vector<FileDifference>> chunk_differences(chunk_count);
  std::atomic<std::uint64_t> unchanged{0};
  std::atomic<std::size_t> next_chunk{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;

  const auto work = [&] {
    Buffers buffers;
    for (std::size_t c = next_chunk++; c < chunk_count; c = next_chunk++) {
      try {
        const std::size_t begin = c * kChunkIds;
        const std::size_t end = std::min(pairs.size(), begin + kChunkIds);
        std::uint64_t same = 0;
        compare_chunk(old_db, new_db, std::span(pairs).subspan(begin, end - begin), options.records, buffers,
                      chunk_differences[c], same);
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
