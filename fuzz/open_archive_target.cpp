// Fuzz target: an arbitrary archive image, opened from a file, and files
// read from it in an order and through the calls the input chooses. The
// image is written to an in-memory file (memfd) and opened by its /proc
// path, so the library reads it through the same system calls as a file on
// disk.
//
// Input: a byte N, then N read steps of two bytes each, then the image. A
// step's first byte picks a file (an index into the directory, in id order;
// one past the last is an id the archive lacks), its second the call: get_file,
// get_file_into, get_whole_file, get_whole_file_into, or a FileReader's
// get_file or get_file_into. The _into calls share one buffer and the
// FileReader steps one reader, so that what a read leaves behind (a buffer's
// bytes, a reader's window) meets the next read. With no steps, every file is
// read with get_file in ascending id order.
//
// Properties: open and every read return a value or an error of the
// expected kinds, never crash; the directory map, every file's bytes and
// every error kind agree with the plain reference reader, whatever was read
// before; an absent id is NotFound; get_whole_file refuses exactly the
// compressed files that expand to another size than their prefix declares.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.hpp"
#include "reference_archive.hpp"
#include "vennick/dat/database.hpp"
#include "vennick/dat/file_reader.hpp"
#include "vennick/dat/lrs.hpp"

namespace vennick::dat::fuzz {
namespace {

/// The in-memory file, created once and rewritten for every input.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("archive", MFD_CLOEXEC)), path_("/proc/self/fd/" + std::to_string(fd_)) {
    require(fd_ >= 0, "memfd_create succeeds");
  }

  const std::string& replace(ByteSpan bytes) {
    require(ftruncate(fd_, 0) == 0, "the memory file can be emptied");
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      require(n > 0, "the memory file can be written");
      done += static_cast<std::size_t>(n);
    }
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

/// The read calls a step can make.
enum class ReadCall : std::uint8_t {
  GetFile,
  GetFileInto,
  GetWholeFile,
  GetWholeFileInto,
  ReaderGetFile,
  ReaderGetFileInto,
};
constexpr std::size_t kReadCalls = 6;

bool whole_only(ReadCall call) { return call == ReadCall::GetWholeFile || call == ReadCall::GetWholeFileInto; }

/// What the reference gives for file `entry`: its bytes as get_file returns
/// them, or the error kind; with `whole`, as get_whole_file does.
Outcome<Bytes> expected_read(const ReferenceArchive& reference, std::uint32_t block_size, const DatFileEntry& entry,
                             bool whole) {
  Outcome<Bytes> stored = reference.chain(block_size, entry.offset, entry.size);
  const auto* bytes = std::get_if<Bytes>(&stored);
  if (bytes == nullptr || !entry.is_compressed()) return stored;
  Bytes expanded = decompress_lrs(*bytes);
  // Shorter than its 4-byte size prefix, a compressed file is taken as whole.
  if (whole && bytes->size() >= 4 && expanded.size() != le::u32(bytes->data())) {
    return DatError::Kind::DecompressionFailed;
  }
  return expanded;
}

/// The state the steps share, and the calls they make.
class Reads {
 public:
  explicit Reads(const DatDatabase& db) : db_(db), reader_(db) {}

  /// File `id` through `call`; `into` holds what an _into call left in the
  /// shared buffer, failing or not.
  std::expected<Bytes, DatError> read(std::uint32_t id, ReadCall call, Bytes& into) {
    std::expected<void, DatError> done;
    switch (call) {
      case ReadCall::GetFile:
        return db_.get_file(id);
      case ReadCall::GetWholeFile:
        return db_.get_whole_file(id);
      case ReadCall::ReaderGetFile:
        return reader_.get_file(id);
      case ReadCall::GetFileInto:
        done = db_.get_file_into(id, buffer_);
        break;
      case ReadCall::GetWholeFileInto:
        done = db_.get_whole_file_into(id, buffer_);
        break;
      case ReadCall::ReaderGetFileInto:
        done = reader_.get_file_into(id, buffer_);
        break;
    }
    into = buffer_;
    if (!done) return std::unexpected(std::move(done.error()));
    return buffer_;
  }

 private:
  const DatDatabase& db_;
  FileReader reader_;
  Bytes buffer_;
};

void check_read(const DatDatabase& db, const ReferenceArchive& reference, Reads& reads, std::uint32_t id,
                const DatFileEntry& entry, ReadCall call) {
  Bytes into;
  const auto got = reads.read(id, call, into);
  const Outcome<Bytes> expected = expected_read(reference, db.header().block_size, entry, whole_only(call));
  if (!got) {
    require(!got.error().message().empty(), "every error has a message");
    const auto* kind = std::get_if<DatError::Kind>(&expected);
    require(kind != nullptr && *kind == got.error().kind(), "a read fails with the reference's error kind");
    if (*kind == DatError::Kind::DecompressionFailed) {
      require(got.error().expansion() != nullptr && got.error().number() == id, "a short expansion names its file");
      if (call == ReadCall::GetWholeFileInto) {
        require(into == std::get<Bytes>(expected_read(reference, db.header().block_size, entry, false)),
                "a short expansion leaves the bytes the stream expands to");
      }
    }
    return;
  }
  const auto* bytes = std::get_if<Bytes>(&expected);
  require(bytes != nullptr, "a read succeeds where the reference does");
  require(*got == *bytes, "a read returns the chain's bytes");
}

void check_absent(Reads& reads, std::uint32_t absent, ReadCall call) {
  Bytes into;
  const auto got = reads.read(absent, call, into);
  require(!got && got.error() == DatError::not_found(absent), "an absent id is NotFound");
}

}  // namespace
}  // namespace vennick::dat::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vennick::dat;
  using namespace vennick::dat::fuzz;
  static MemoryFile file;
  if (size == 0) return 0;
  const std::size_t plan_size = std::min<std::size_t>(2 * std::size_t{data[0]}, size - 1);
  const ByteSpan plan(data + 1, plan_size);
  const ByteSpan image(data + 1 + plan_size, size - 1 - plan_size);
  const ReferenceArchive reference(image);

  auto db = DatDatabase::open(file.replace(image));

  const Outcome<DatHeader> header = reference.header();
  Outcome<ReferenceFiles> expected = DatError::Kind::BinRead;
  if (const auto* h = std::get_if<DatHeader>(&header)) expected = reference.directory(*h);
  if (!db) {
    require(!db.error().message().empty(), "every error has a message");
    const auto* kind = std::get_if<DatError::Kind>(&expected);
    require(kind != nullptr, "open succeeds where the reference does");
    require(*kind == db.error().kind(), "open fails with the reference's error kind");
    return 0;
  }
  require(std::holds_alternative<ReferenceFiles>(expected), "open fails where the reference does");
  require(db->header() == std::get<DatHeader>(header), "the header is read as stored");
  require(db->archive_size() == image.size(), "the archive size is the file's");
  const auto same_element = [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; };
  require(std::ranges::equal(db->files(), std::get<ReferenceFiles>(expected), same_element),
          "the directory holds what the walk reaches, in ascending id order");

  std::uint32_t absent = 0;
  while (db->files().contains(absent)) ++absent;
  Reads reads(*db);
  if (plan.empty()) {
    for (const auto& [id, entry] : db->files()) check_read(*db, reference, reads, id, entry, ReadCall::GetFile);
    check_absent(reads, absent, ReadCall::GetFile);
    return 0;
  }
  std::vector<std::pair<std::uint32_t, DatFileEntry>> files;
  for (const auto& [id, entry] : db->files()) files.emplace_back(id, entry);
  for (std::size_t step = 0; step + 1 < plan.size(); step += 2) {
    const std::size_t pick = plan[step] % (files.size() + 1);
    const auto call = static_cast<ReadCall>(plan[step + 1] % kReadCalls);
    if (pick == files.size()) {
      check_absent(reads, absent, call);
    } else {
      check_read(*db, reference, reads, files[pick].first, files[pick].second, call);
    }
  }
  return 0;
}
