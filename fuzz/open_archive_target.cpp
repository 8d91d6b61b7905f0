// Fuzz target: an arbitrary archive image, opened from a file and every file
// it lists fetched. The input is written to an in-memory file (memfd) and
// opened by its /proc path, so the library reads it through the same system
// calls as a file on disk.
//
// Properties: open and get_file return a value or an error of the expected
// kinds, never crash; the directory map, every file's bytes and every error
// kind agree with the plain reference reader; an absent id is NotFound.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "reference_archive.hpp"
#include "vennick/dat/database.hpp"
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

bool error_kind_is(const Outcome<Bytes>& expected, DatError::Kind kind) {
  const auto* k = std::get_if<DatError::Kind>(&expected);
  return k != nullptr && *k == kind;
}

void check_file(const DatDatabase& db, const ReferenceArchive& reference, const DatFileEntry& entry) {
  auto got = db.get_file(entry.id);
  const Outcome<Bytes> stored = reference.chain(db.header().block_size, entry.offset, entry.size);
  if (!got) {
    require(!got.error().message().empty(), "every error has a message");
    require(error_kind_is(stored, got.error().kind()), "get_file fails with the reference's error kind");
    return;
  }
  const auto* bytes = std::get_if<Bytes>(&stored);
  require(bytes != nullptr, "get_file succeeds where the reference does");
  require(*got == (entry.is_compressed() ? decompress_lrs(*bytes) : *bytes), "get_file returns the chain's bytes");
}

}  // namespace
}  // namespace vennick::dat::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vennick::dat;
  using namespace vennick::dat::fuzz;
  static MemoryFile file;
  const ByteSpan image(data, size);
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
  require(db->archive_size() == size, "the archive size is the file's");
  const auto same_element = [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; };
  require(std::ranges::equal(db->files(), std::get<ReferenceFiles>(expected), same_element),
          "the directory holds what the walk reaches, in ascending id order");

  for (const auto& [id, entry] : db->files()) check_file(*db, reference, entry);

  std::uint32_t absent = 0;
  while (db->files().contains(absent)) ++absent;
  auto missing = db->get_file(absent);
  require(!missing && missing.error() == DatError::not_found(absent), "an absent id is NotFound");
  return 0;
}
