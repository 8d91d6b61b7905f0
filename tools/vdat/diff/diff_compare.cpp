#include "diff/diff_compare.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <expected>
#include <mutex>
#include <span>
#include <vector>

#include "archive/archive_access.hpp"
#include "archive/worker_threads.hpp"
#include "huge_page_allocator.hpp"
#include "vennick/dat/file_reader.hpp"
#include "vennick/dat/lrs.hpp"
#include "vennick/dat/reader.hpp"

namespace vdat {

using namespace vennick::dat;

namespace {

/// Pairs per unit of work: enough that a thread reads runs of neighbouring
/// files, few enough that both threads finish together.
constexpr std::size_t kChunkPairs = 2048;
/// Old bytes a thread gathers before it reads their new side: several times
/// the read-ahead window of a FileReader (each side has its own), yet few
/// enough to stay in the cache until they are compared.
constexpr std::size_t kBatchBytes = std::size_t{2} << 20;
/// Room the old side's batch is given up front: a batch and one more file of
/// up to a further kBatchBytes fit without growing it.
constexpr std::size_t kBatchRoom = 2 * kBatchBytes;

/// Where one side keeps a file, as its directory entry says.
struct StoredFile {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;  ///< stored bytes (compressed ones when compressed)
};

/// One id of either archive, with all that reading and classifying it
/// needs. The threads walk this list front to back and never look an id up
/// in a directory, whose entries they would meet at random.
struct FilePair {
  std::uint32_t id = 0;
  StoredFile old_file;
  StoredFile new_file;
  bool in_old : 1 = false;
  bool in_new : 1 = false;
  /// In both, and bit_flags, timestamp or version differ.
  bool fields_differ : 1 = false;
  bool old_compressed : 1 = false;
  bool new_compressed : 1 = false;

  /// Where the pair is read in turn: the old archive's files in the order it
  /// stores them, then the added files in the order the new one does.
  std::uint64_t read_order() const { return in_old ? old_file.offset : (std::uint64_t{1} << 32) | new_file.offset; }
};

EntryFields fields_of(const DatFileEntry& entry) { return {entry.bit_flags, entry.timestamp, entry.version}; }

/// Filled once, sorted into read order, then read by every thread: a few
/// MiB for a large archive, reserved for both directories together. In huge
/// pages it costs vdat diff 960 page faults on the 100,000-file pair where
/// 4 KiB pages cost 1,540, and diff_vs_two_bulk_reads went from
/// 1.50 / 1.48 / 1.44 to 1.60 / 1.65 / 1.61 (three alternating runs of 7).
using PairList = vennick::dat::detail::HugePageVector<FilePair>;

/// The ids of both directories (those of `only`, when given), each once, by
/// merging the ascending id sequences.
PairList pair_files(const FileMap& old_files, const FileMap& new_files,
                    const std::optional<std::span<const std::uint32_t>>& only) {
  PairList pairs;
  // Room for every id at once: growing would copy the list and touch twice
  // the memory; room that is never used is never touched.
  pairs.reserve(old_files.size() + new_files.size());
  auto a = old_files.begin();
  auto b = new_files.begin();
  std::size_t wanted = 0;  // the first of `only` not yet passed
  while (a != old_files.end() || b != new_files.end()) {
    const bool take_old = b == new_files.end() || (a != old_files.end() && a->first <= b->first);
    const bool take_new = a == old_files.end() || (b != new_files.end() && b->first <= a->first);
    FilePair pair;
    pair.id = take_old ? a->first : b->first;
    if (take_old) {
      pair.in_old = true;
      pair.old_file = {a->second.offset, a->second.size};
      pair.old_compressed = a->second.is_compressed();
    }
    if (take_new) {
      pair.in_new = true;
      pair.new_file = {b->second.offset, b->second.size};
      pair.new_compressed = b->second.is_compressed();
    }
    pair.fields_differ = take_old && take_new && fields_of(a->second) != fields_of(b->second);
    if (take_old) ++a;
    if (take_new) ++b;
    if (only) {
      while (wanted < only->size() && (*only)[wanted] < pair.id) ++wanted;
      if (wanted == only->size() || (*only)[wanted] != pair.id) continue;
    }
    pairs.push_back(pair);
  }
  return pairs;
}

bool before_in_read_order(const FilePair& a, const FilePair& b) { return a.read_order() < b.read_order(); }

/// Chunk `c` of the pairs: kChunkPairs neighbours (fewer in the last one).
std::span<const FilePair> chunk_of(const PairList& pairs, std::size_t c) {
  const std::size_t first = c * kChunkPairs;
  return std::span(pairs).subspan(first, std::min(kChunkPairs, pairs.size() - first));
}

/// Bytes read by the threads; see HugePageAllocator. With it,
/// diff_vs_two_bulk_reads is 1.21 against 1.04 with std::allocator (medians
/// of 7 interleaved runs each; vdat diff's whole-process CPU time 0.84 of
/// it): the batch buffers fault in huge pages and are not zeroed before each
/// read lands in them.
using ByteBuffer = vennick::dat::detail::HugePageVector<std::uint8_t>;

/// Gives an empty `buffer` the capacity for a file of `size` bytes: a file
/// larger than the usual room gets a buffer of its own size, never a copy.
void make_room(ByteBuffer& buffer, std::size_t size) {
  if (size <= buffer.capacity() - buffer.size()) return;
  if (!buffer.empty()) {  // not reached: a batch is cut before a file that does not fit
    buffer.reserve(buffer.size() + size);
    return;
  }
  ByteBuffer().swap(buffer);  // the old bytes go before the new ones come
  buffer.reserve(std::max(size, kBatchRoom));
}

/// Reads the bytes a file's entry points at, as stored (compressed when the
/// file is), onto the end of `room`, and returns them or why they could not
/// be read: the bytes get_file expands, read with the same call and failing
/// with the same error. The room is made here (make_room), once the size
/// is known to fit in the archive: a size no archive backs is refused as the
/// read would refuse it, before anything is reserved for it.
std::expected<ByteSpan, std::string> read_stored(FileReader& reader, const StoredFile& file, ByteBuffer& room) {
  if (file.size > reader.database().archive_size())
    return std::unexpected(explain(DatError::io(IoError::unexpected_eof())));
  make_room(room, file.size);
  const std::size_t start = room.size();
  room.resize(start + file.size);  // within the capacity: nothing is allocated
  const std::span<std::uint8_t> bytes = std::span(room).subspan(start);
  if (auto read = reader.read_file_data_into(file.offset, bytes); !read) {
    room.resize(start);
    return std::unexpected(explain(read.error()));
  }
  return bytes;
}

/// After a large file, gives its memory back and returns to the usual room,
/// so that a thread holds no more than its largest file for a moment.
template <typename Buffer>
void shrink_to_usual(Buffer& buffer, std::size_t usual) {
  if (buffer.capacity() <= kBatchRoom) return;
  Buffer().swap(buffer);
  buffer.reserve(usual);
}

/// Frees a buffer that grew past the usual room for one large file.
void release_if_large(ByteBuffer& buffer) {
  if (buffer.capacity() > kBatchRoom) ByteBuffer().swap(buffer);
}

/// The bytes get_whole_file returns for file `id` read as `stored`:
/// expanded into `expanded` when the file is compressed, else as they are;
/// or, for a stream that does not expand to the size it declares, why the
/// file is unreadable (get_whole_file's check and sentence).
std::expected<ByteSpan, std::string> expand(std::uint32_t id, ByteSpan stored, bool compressed, Bytes& expanded) {
  if (!compressed) return stored;
  // Room for the size the stream declares, when its bytes can give that
  // much: grown by doubling instead, the buffer holds its last two sizes at
  // once (a 256 MiB file pair peaked at 816 MB rather than 680 MB).
  constexpr std::uint64_t kMostBytesPerStoredByte = 9;
  if (stored.size() >= 4) {
    const std::uint64_t declared = le::u32(stored.data());
    if (declared <= stored.size() * kMostBytesPerStoredByte) expanded.reserve(static_cast<std::size_t>(declared));
  }
  decompress_lrs_into(stored, expanded);
  if (auto whole = check_whole_expansion(id, stored, compressed, expanded.size()); !whole) {
    return std::unexpected(fetch_failure(id, whole.error()));
  }
  return ByteSpan(expanded);
}

/// One side of a pair once expanded: its bytes, or why it is unreadable.
/// An error met while reading the stored bytes is kept as it was.
void expand_side(std::uint32_t id, bool present, ByteSpan stored, bool compressed, Bytes& expanded,
                 std::optional<std::string>& error, ByteSpan& bytes) {
  if (!present || error) return;
  auto whole = expand(id, stored, compressed, expanded);
  if (whole) {
    bytes = *whole;
  } else {
    error = std::move(whole.error());
  }
}

bool same_bytes(ByteSpan a, ByteSpan b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

/// The old side of one pair as read: where its stored bytes lie in the
/// batch, or why they could not be read.
struct OldRead {
  std::size_t start = 0;
  std::size_t size = 0;
  std::optional<std::string> error;
};

/// One thread's buffers, reused for every batch it reads. Each grows to hold
/// a file larger than its usual room and shrinks back after it.
struct Buffers {
  Buffers(const DatDatabase& old_db, const DatDatabase& new_db) : old_reader(old_db), new_reader(new_db) {}
  FileReader old_reader;           ///< reads ahead of the old side, for this thread
  FileReader new_reader;           ///< reads ahead of the new side, for this thread
  ByteBuffer old_batch;            ///< the old side's stored bytes of a batch, one file after the other
  ByteBuffer new_file;             ///< the new side's stored bytes of the pair being compared
  Bytes old_expanded;              ///< the old side expanded, when compressed
  Bytes new_expanded;              ///< the new side expanded, when compressed
  std::vector<OldRead> old_reads;  ///< per pair of the batch
};

/// Classifies one pair whose old side has been read, reading its new side;
/// nothing when it is unchanged.
///
/// Both sides are compared as stored first: expanding never fails and gives
/// the same bytes for the same input, so two compressed files stored alike
/// expand alike, and an unchanged file (most of them) is not expanded at
/// all. Any other pair is expanded and classified by the bytes
/// get_whole_file returns: a side whose stream does not expand to the size
/// it declares is unreadable, with get_whole_file's sentence.
std::optional<FileDifference> compare_pair(const DatDatabase& old_db, const DatDatabase& new_db, const FilePair& pair,
                                           const OldRead& old_read, ByteSpan old_stored, bool records,
                                           Buffers& buffers) {
  ByteSpan new_stored;
  std::optional<std::string> new_error;
  if (pair.in_new) {
    buffers.new_file.clear();
    auto read = read_stored(buffers.new_reader, pair.new_file, buffers.new_file);
    if (read) {
      new_stored = *read;
    } else {
      new_error = std::move(read.error());
    }
  }
  const bool both_read = pair.in_old && pair.in_new && !old_read.error && !new_error;
  if (both_read && !pair.fields_differ && pair.old_compressed == pair.new_compressed &&
      same_bytes(old_stored, new_stored)) {
    return std::nullopt;
  }

  std::optional<std::string> old_error = old_read.error;
  ByteSpan old_bytes;
  expand_side(pair.id, pair.in_old, old_stored, pair.old_compressed, buffers.old_expanded, old_error, old_bytes);
  // A large file's stored bytes go once it is expanded: a batch larger than
  // the usual room holds that one file alone.
  if (pair.old_compressed) release_if_large(buffers.old_batch);
  ByteSpan new_bytes;
  expand_side(pair.id, pair.in_new, new_stored, pair.new_compressed, buffers.new_expanded, new_error, new_bytes);
  if (pair.new_compressed) release_if_large(buffers.new_file);
  const bool both_whole = pair.in_old && pair.in_new && !old_error && !new_error;
  const bool same = both_whole && same_bytes(old_bytes, new_bytes);
  if (same && !pair.fields_differ) return std::nullopt;

  FileDifference d;
  d.id = pair.id;
  d.old_size = old_bytes.size();
  d.new_size = new_bytes.size();
  if (old_error || new_error) {
    d.failures = std::make_shared<const ReadFailures>(ReadFailures{std::move(old_error), std::move(new_error)});
    d.kind = DiffClass::Unreadable;
  } else if (!pair.in_old) {
    d.kind = DiffClass::Added;
  } else if (!pair.in_new) {
    d.kind = DiffClass::Removed;
  } else {
    d.kind = same ? DiffClass::Metadata : DiffClass::Changed;
    d.old_fields = fields_of(old_db.files().at(pair.id));
    d.new_fields = fields_of(new_db.files().at(pair.id));
    if (!same && records) d.record_type = record_type_of(pair.id);
  }
  return d;
}

/// Appends the old side of a pair, as stored, to the batch, which has room
/// for it (see next_batch_end).
OldRead read_old_side(const FilePair& pair, Buffers& buffers) {
  OldRead read;
  if (!pair.in_old) return read;
  ByteBuffer& batch = buffers.old_batch;
  read.start = batch.size();
  auto bytes = read_stored(buffers.old_reader, pair.old_file, batch);
  if (!bytes) {
    read.error = std::move(bytes.error());
    return read;
  }
  read.size = bytes->size();
  return read;
}

/// Where the batch that starts at `begin` ends: once its old bytes pass
/// kBatchBytes, or before a file that does not fit in the room left (a file
/// larger than the room makes a batch of its own).
std::size_t next_batch_end(std::span<const FilePair> chunk, std::size_t begin) {
  std::size_t bytes = 0;
  std::size_t end = begin;
  for (; end < chunk.size() && bytes < kBatchBytes; ++end) {
    const std::size_t size = chunk[end].in_old ? chunk[end].old_file.size : 0;
    if (end > begin && bytes + size > kBatchRoom) break;
    bytes += size;
  }
  return end;
}

/// Whether a batch holds a file larger than a thread's usual room.
bool holds_a_large_file(std::span<const FilePair> batch) {
  return std::ranges::any_of(batch, [](const FilePair& pair) {
    return (pair.in_old && pair.old_file.size > kBatchRoom) || (pair.in_new && pair.new_file.size > kBatchRoom);
  });
}

/// Compares the pairs of one chunk, batch by batch: first the old side of a
/// batch, then the new side, each through the thread's reader of that side,
/// which reads ahead of it. A batch ends once its old bytes
/// pass kBatchBytes, which bounds what a thread holds. Batches that hold a
/// file larger than the usual room take `large_files` first, so that one
/// thread at a time holds such a file: what the comparison holds follows
/// the largest pair, not the number of threads (four changed 64 MiB files
/// on two threads: 141 MB peak, 279 MB when each thread kept its own).
void compare_chunk(const DatDatabase& old_db, const DatDatabase& new_db, std::span<const FilePair> chunk, bool records,
                   const CompareRun& run, std::atomic<bool>& stop, Buffers& buffers, std::mutex& large_files,
                   std::vector<FileDifference>& differences, std::uint64_t& unchanged) {
  // Room for a whole batch, and for most new files, from the start: growing
  // would copy the bytes and touch twice the memory.
  buffers.old_batch.reserve(kBatchRoom);
  buffers.new_file.reserve(kBatchRoom);
  std::size_t begin = 0;
  while (begin < chunk.size() && !stop) {
    const std::size_t end = next_batch_end(chunk, begin);
    std::unique_lock<std::mutex> large;
    if (holds_a_large_file(chunk.subspan(begin, end - begin))) large = std::unique_lock(large_files);
    buffers.old_batch.clear();
    buffers.old_reads.clear();
    for (std::size_t i = begin; i < end; ++i) buffers.old_reads.push_back(read_old_side(chunk[i], buffers));
    for (std::size_t i = begin; i < end && !stop; ++i) {
      const OldRead& read = buffers.old_reads[i - begin];
      const ByteSpan old_stored = ByteSpan(buffers.old_batch).subspan(read.start, read.size);
      auto difference = compare_pair(old_db, new_db, chunk[i], read, old_stored, records, buffers);
      if (difference) {
        differences.push_back(std::move(*difference));
        if (run.first_difference) stop = true;
      } else {
        ++unchanged;
      }
      shrink_to_usual(buffers.new_file, kBatchRoom);
      shrink_to_usual(buffers.old_expanded, 0);
      shrink_to_usual(buffers.new_expanded, 0);
    }
    shrink_to_usual(buffers.old_batch, kBatchRoom);
    if (run.progress) run.progress(end - begin);
    begin = end;
  }
}

}  // namespace

DiffReport compare_archives(const DatDatabase& old_db, const DatDatabase& new_db, const CompareOptions& options,
                            const CompareRun& run) {
  // Read in storage order: a new version of an archive keeps most files where
  // they were, so both sides are read front to back, with the read-ahead of
  // a FileReader per side and thread, rather than jumping about as ids do.
  DiffReport report;
  // A selection asks about those files only, as a path limits git diff.
  if (!options.only) report.header = header_changes(old_db.header(), new_db.header());
  // Asked only whether they differ, a header that differs answers it.
  if (run.first_difference && !report.header.empty()) return report;
  PairList pairs = pair_files(old_db.files(), new_db.files(), options.only);
  if (run.total) run.total(pairs.size());
  // One sort on one thread: cutting the list at a sample's read orders and
  // sorting the chunks on the threads measured no faster
  // (diff_vs_two_bulk_reads 1.18 with it, 1.26 without; medians of 11 runs).
  std::sort(pairs.begin(), pairs.end(), before_in_read_order);
  const std::size_t chunk_count = (pairs.size() + kChunkPairs - 1) / kChunkPairs;

  std::vector<std::vector<FileDifference>> chunk_differences(chunk_count);
  std::atomic<std::uint64_t> unchanged{0};
  std::atomic<std::size_t> next_chunk{0};
  std::atomic<bool> stop{false};  // a difference was found, and the first is all that was asked
  std::mutex large_files;
  std::mutex failure_mutex;
  std::exception_ptr failure;

  const auto work = [&] {
    Buffers buffers(old_db, new_db);
    for (std::size_t c = next_chunk++; c < chunk_count && !stop; c = next_chunk++) {
      try {
        std::uint64_t same = 0;
        compare_chunk(old_db, new_db, chunk_of(pairs, c), options.records, run, stop, buffers, large_files,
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
