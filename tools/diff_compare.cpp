#include "diff_compare.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "diff_records.hpp"

namespace vdat {

using namespace vennick::dat;

namespace {

/// Consecutive ids per unit of work: enough that a thread reads runs of
/// neighbouring files, few enough that both threads finish together.
constexpr std::size_t kChunkIds = 512;

struct ListedFile {
  std::uint32_t id = 0;
  EntryFields fields;
};

/// One id of either archive and its directory fields on each side that holds it.
struct IdPair {
  std::uint32_t id = 0;
  std::optional<EntryFields> old_entry;
  std::optional<EntryFields> new_entry;
};

/// The archive's files under the prefix, in ascending id order. The files
/// map promises no order of its own; gathering and sorting costs little
/// beside reading the files.
std::vector<ListedFile> listed_files(const DatDatabase& db, const std::optional<IdPrefix>& prefix) {
  std::vector<ListedFile> listed;
  listed.reserve(db.files().size());
  for (const auto& [id, entry] : db.files()) {
    if (!prefix || prefix->matches(id)) listed.push_back({id, {entry.bit_flags, entry.timestamp, entry.version}});
  }
  std::sort(listed.begin(), listed.end(), [](const ListedFile& a, const ListedFile& b) { return a.id < b.id; });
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
      pairs.push_back({a->id, a->fields, std::nullopt});
      ++a;
    } else if (a == old_files.end() || b->id < a->id) {
      pairs.push_back({b->id, std::nullopt, b->fields});
      ++b;
    } else {
      pairs.push_back({a->id, a->fields, b->fields});
      ++a;
      ++b;
    }
  }
  return pairs;
}

/// One thread's buffers, reused for every file it reads.
struct Buffers {
  Bytes old_bytes;
  Bytes new_bytes;
};

/// Reads `id` into `out`; on failure returns the error's debug form.
std::optional<std::string> read_into(const DatDatabase& db, std::uint32_t id, Bytes& out) {
  auto read = db.get_file_into(id, out);
  if (read) return std::nullopt;
  return fmt::format("{:?}", read.error());
}

/// Classifies one id; nothing when it is unchanged.
std::optional<FileDifference> compare_pair(const DatDatabase& old_db, const DatDatabase& new_db, const IdPair& pair,
                                           bool records, Buffers& buffers) {
  FileDifference d;
  d.id = pair.id;
  if (pair.old_entry) {
    d.old_error = read_into(old_db, pair.id, buffers.old_bytes);
    d.old_size = d.old_error ? 0 : buffers.old_bytes.size();
  }
  if (pair.new_entry) {
    d.new_error = read_into(new_db, pair.id, buffers.new_bytes);
    d.new_size = d.new_error ? 0 : buffers.new_bytes.size();
  }
  if (d.old_error || d.new_error) {
    d.kind = DiffClass::Unreadable;
  } else if (!pair.old_entry) {
    d.kind = DiffClass::Added;
  } else if (!pair.new_entry) {
    d.kind = DiffClass::Removed;
  } else if (buffers.old_bytes != buffers.new_bytes) {
    d.kind = DiffClass::Changed;
    if (const auto type = record_type_of(pair.id); records && type) {
      d.records = compare_records(*type, buffers.old_bytes, buffers.new_bytes);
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

}  // namespace

DiffReport compare_archives(const DatDatabase& old_db, const DatDatabase& new_db, const CompareOptions& options) {
  const std::vector<IdPair> pairs =
      merge_ids(listed_files(old_db, options.prefix), listed_files(new_db, options.prefix));
  const std::size_t chunk_count = (pairs.size() + kChunkIds - 1) / kChunkIds;

  // Each chunk's differences land in its own slot, so joining the slots in
  // chunk order gives ascending ids for any number of threads.
  std::vector<std::vector<FileDifference>> chunk_differences(chunk_count);
  std::atomic<std::uint64_t> unchanged{0};
  std::atomic<std::size_t> next_chunk{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;

  const auto work = [&] {
    Buffers buffers;
    for (std::size_t c = next_chunk++; c < chunk_count; c = next_chunk++) {
      try {
        const std::size_t end = std::min(pairs.size(), (c + 1) * kChunkIds);
        std::uint64_t same = 0;
        for (std::size_t i = c * kChunkIds; i < end; ++i) {
          auto difference = compare_pair(old_db, new_db, pairs[i], options.records, buffers);
          if (difference) {
            chunk_differences[c].push_back(std::move(*difference));
          } else {
            ++same;
          }
        }
        unchanged += same;
      } catch (...) {  // e.g. out of memory: stop every thread and hand it to the caller
        const std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        next_chunk = chunk_count;
        return;
      }
    }
  };

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads =
      std::min<std::size_t>(options.jobs != 0 ? options.jobs : cores, std::max<std::size_t>(chunk_count, 1));
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones running share the work
      }
    }
    work();
  }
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
  return report;
}

}  // namespace vdat
