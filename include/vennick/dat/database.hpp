#pragma once
/// @file
/// The archive: DatDatabase, the open archive, and DatHeader, its header.
///
/// The layout of an archive file is described in \ref format "the format".

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "vennick/dat/bytes.hpp"
#include "vennick/dat/error.hpp"
#include "vennick/dat/file_entry.hpp"
#include "vennick/dat/file_map.hpp"
#include "vennick/dat/reader.hpp"
#include "vennick/dat/record_type.hpp"

namespace vennick::dat {

namespace detail {
class BlockWindow;
struct ByteRange;
}  // namespace detail

/// The archive header, read at absolute offset 320 (0x140).
///
/// Every field is a little-endian u32 but version_string:
///
/// | off | field          | off | field                         |
/// |----:|----------------|----:|-------------------------------|
/// | 0   | magic          | 40  | old_lru                       |
/// | 4   | block_size     | 44  | use_lru                       |
/// | 8   | file_size      | 48  | master_map_id                 |
/// | 12  | dataset        | 52  | engine_version                |
/// | 16  | subset         | 56  | game_version                  |
/// | 20  | free_head      | 60  | version_string (16 raw bytes) |
/// | 24  | free_tail      | 76  | version_minor                 |
/// | 28  | free_count     |     |                               |
/// | 32  | root_offset    |     |                               |
/// | 36  | new_lru        |     |                               |
///
/// root_offset is the absolute offset of the directory's root node; 0 means
/// the directory is empty.
struct DatHeader {
  static constexpr std::uint64_t kOffset = 320;  ///< absolute offset of the header
  static constexpr std::size_t kSize = 80;       ///< bytes of the header

  std::uint32_t magic = 0;                        ///< as stored; not checked
  std::uint32_t block_size = 0;                   ///< bytes of every block, next-block word included
  std::uint32_t file_size = 0;                    ///< as stored; the archive's length is archive_size()
  std::uint32_t dataset = 0;                      ///< as stored
  std::uint32_t subset = 0;                       ///< as stored
  std::uint32_t free_head = 0;                    ///< first free block, as stored
  std::uint32_t free_tail = 0;                    ///< last free block, as stored
  std::uint32_t free_count = 0;                   ///< number of free blocks, as stored
  std::uint32_t root_offset = 0;                  ///< absolute offset of the directory's root node; 0 = empty
  std::uint32_t new_lru = 0;                      ///< as stored
  std::uint32_t old_lru = 0;                      ///< as stored
  std::uint32_t use_lru = 0;                      ///< as stored
  std::uint32_t master_map_id = 0;                ///< as stored
  std::uint32_t engine_version = 0;               ///< as stored
  std::uint32_t game_version = 0;                 ///< as stored
  std::array<std::uint8_t, 16> version_string{};  ///< 16 raw bytes
  std::uint32_t version_minor = 0;                ///< as stored

  /// Reads the 80 bytes field by field from `source`.
  ///
  /// Fails with the error of the source's read (from a Reader, EndOfData
  /// when fewer than 80 bytes remain), carrying a context that names the
  /// field it failed in ("While parsing field 'magic' in DatHeader"). open()
  /// reads the 80 bytes with one positioned read and parses them with a
  /// Reader.
  template <ByteSource S>
  static std::expected<DatHeader, ReadError> read(S& source);

  /// Headers are equal when every field is.
  bool operator==(const DatHeader&) const = default;
};

/// An open archive. Immutable after open(); every read may be made from many
/// threads at once. A read keeps nothing between calls but what the caller
/// passes in: its output buffer, and for a pass over many files the
/// FileReader (file_reader.hpp) that reads ahead for it.
///
/// Every function returns its errors as values, each saying which kinds and
/// when, and throws nothing but std::bad_alloc when memory runs out. The
/// directory's FileMap::at (files().at(id)) is the one function that throws
/// by design: std::out_of_range for an id it lacks, as std::map::at does.
///
/// Moving a database leaves the source without its file and its directory:
/// files() is empty, native_handle() is -1, get_file() reports NotFound and
/// read_file_data() of a non-zero size fails with Io. header() and
/// archive_size() keep what they held.
class DatDatabase {
 public:
  // The directory's node layout, for code that builds or inspects archives.
  static constexpr std::uint32_t kNodeSize = 1716;  ///< bytes of one directory node
  static constexpr std::size_t kBranchCount = 62;   ///< child offsets in a node
  static constexpr std::size_t kEntrySlots = 61;    ///< entry slots in a node
  /// Deeper than any real directory; a deeper walk is reported as corruption.
  static constexpr std::size_t kMaxDirectoryDepth = 64;

  /// Opens the archive, reads the header and walks the whole directory.
  ///
  /// Returns a database holding the whole directory, never part of one.
  /// Errors:
  /// - PathError: the file cannot be opened (path_failure() holds the path
  ///   and the system's error), or it is not a regular file: a directory is
  ///   EISDIR, a FIFO, socket or device EINVAL, refused before a byte is read.
  /// - Io (IoError::Kind::Os): the system fails to report the file's status
  ///   or to make its descriptor blocking again.
  /// - BinRead: the 80-byte header cannot be read: the file is shorter than
  ///   400 bytes (EndOfData, in the context of the first field that runs
  ///   off its end) or the read fails (SourceFailure, in field 'magic'). Also
  ///   a directory node whose entry count is more than its kEntrySlots slots
  ///   (EndOfData in a DatFileEntry field).
  /// - Io: a directory node cannot be read: UnexpectedEof when it runs past
  ///   the end of the file (an archive shorter than kNodeSize bytes with a
  ///   non-zero root_offset, a node offset near the end), Os when the system
  ///   fails a read.
  /// - Corruption: the directory reaches a node twice, is deeper than
  ///   kMaxDirectoryDepth, has two nodes whose blocks share bytes of the
  ///   archive, or a node's chain goes on through blocks too small to hold
  ///   data (block_size of 4 or less) or comes back to a block it passed.
  ///
  /// What open keeps is bounded by the archive's size, whatever the nodes'
  /// layout: the walk stops once its nodes occupy more bytes than the
  /// archive holds.
  ///
  /// The header's magic and versions are not checked, and of entries that
  /// share an id the one met last is kept: open never returns InvalidMagic,
  /// UnsupportedVersion or DuplicateId.
  static std::expected<DatDatabase, DatError> open(const std::filesystem::path& path);

  /// The header as read at open().
  const DatHeader& header() const { return header_; }
  /// Every directory entry by id, iterated in ascending id order.
  const FileMap& files() const { return files_; }
  /// Length of the archive file in bytes, taken when it was opened.
  std::uint64_t archive_size() const { return archive_size_; }
  /// The open archive file's descriptor, for a caller that reads it by
  /// other means (many small reads batched into one system call, say); -1
  /// for a moved-from database. The database owns it: do not close it.
  int native_handle() const { return file_.get(); }

  /// The bytes of file `id`, expanded when the entry is compressed.
  ///
  /// Errors:
  /// - NotFound(id): the directory holds no entry for `id`; nothing is read.
  /// - Io: the entry's chain cannot be read: UnexpectedEof when its stored
  ///   size exceeds archive_size() (refused before anything is allocated)
  ///   or the chain runs past the end of the file, Os when the system fails
  ///   a read.
  /// - Corruption: the chain goes on through blocks too small to hold data
  ///   (block_size of 4 or less), or comes back to a block it passed.
  ///
  /// Expanding never fails, and its length is not checked: the size prefix
  /// of a compressed file only bounds its expansion, which is how the format
  /// is read. A damaged stream yields the bytes decoded up to the fault,
  /// which may be fewer than its prefix declares, with no error; a
  /// compressed entry of fewer than 4 stored bytes is returned as stored.
  /// get_whole_file() is the checked read: it reports a short expansion as
  /// DecompressionFailed.
  std::expected<Bytes, DatError> get_file(std::uint32_t id) const;
  /// Same as get_file, into `out` (resized to fit), so that a caller reading
  /// many files reuses one buffer.
  ///
  /// Same errors as get_file (NotFound, Io, Corruption), and the same
  /// unchecked expansion. On error `out` holds unspecified bytes.
  std::expected<void, DatError> get_file_into(std::uint32_t id, Bytes& out) const;

  /// Same as get_file, but only a whole file: the checked read.
  ///
  /// For a tool that writes or prints files, so that a short expansion never
  /// passes for a whole file. Errors:
  /// - NotFound, Io, Corruption: as get_file.
  /// - DecompressionFailed (DatError::short_expansion: the id, the bytes
  ///   the stream gave and the size declared): a compressed file expands to
  ///   fewer bytes than its prefix declares (declared_size()): a stream that stops
  ///   early, or a prefix that declares more than the stream holds (an
  ///   expansion never passes the prefix). An uncompressed file, or a
  ///   compressed one of fewer than 4 stored bytes, never fails so.
  ///
  /// check_whole_expansion() is the check it makes, for a caller that
  /// expands stored bytes itself.
  std::expected<Bytes, DatError> get_whole_file(std::uint32_t id) const;
  /// Same as get_whole_file, into `out` (resized to fit), with the same
  /// errors. On DecompressionFailed `out` holds what get_file_into gives
  /// (the bytes the stream expands to); on another error, unspecified bytes.
  std::expected<void, DatError> get_whole_file_into(std::uint32_t id, Bytes& out) const;
  /// File `id` parsed by the parser of its record type; a caller that looks
  /// inside the Record includes record.hpp.
  ///
  /// Errors:
  /// - Other: `id` is of no record type (record_type_of() gives nothing);
  ///   decided from the id alone, before any read, so also for an id the
  ///   archive lacks.
  /// - NotFound, Io, Corruption: as get_file, which reads the bytes.
  /// - BinRead: the bytes do not parse as the record; read_error() is the
  ///   parser's ReadError (EndOfData, or Assertion from a TabooTable).
  ///
  /// The bytes are read with get_file, unchecked: a short expansion is not
  /// reported as DecompressionFailed but parsed as far as it goes, which
  /// mostly ends in BinRead.
  std::expected<Record, DatError> get_record(std::uint32_t id) const;

  /// Gathers `size` bytes from the block chain that starts at `offset`.
  ///
  /// Errors:
  /// - Io: UnexpectedEof when `size` exceeds archive_size() (refused before
  ///   anything is allocated) or the chain runs past the end of the file;
  ///   Os when the system fails a read.
  /// - Corruption: the chain goes on through blocks too small to hold data
  ///   (block_size of 4 or less), or comes back to a block it passed.
  ///
  /// A size of 0 reads nothing and always succeeds.
  std::expected<Bytes, DatError> read_file_data(std::uint32_t offset, std::uint32_t size) const;
  /// Same as read_file_data, into `out` (resized to `size`), with the same
  /// errors. On error `out` holds unspecified bytes.
  std::expected<void, DatError> read_file_data_into(std::uint32_t offset, std::uint32_t size, Bytes& out) const;
  /// Same as read_file_data, filling all of `out`, with the same errors.
  ///
  /// For callers that own the memory the bytes must end up in, such as a
  /// Python bytes object. On error `out` holds unspecified bytes.
  std::expected<void, DatError> read_file_data_into(std::uint32_t offset, std::span<std::uint8_t> out) const;

  /// The size get_file() returns for `entry` when its stream is whole, read
  /// without expanding anything: the entry's size for an uncompressed file
  /// (and for a compressed one of fewer than 4 bytes, which get_file returns
  /// as stored), else the size the 4-byte prefix of its stored chain
  /// declares. A damaged stream may expand to fewer bytes than it declares.
  ///
  /// Reads at most those 4 bytes, and nothing for an entry whose size is the
  /// answer. Errors: Io or Corruption, as read_file_data(), when they cannot
  /// be read. `entry` is not looked up: there is no NotFound.
  std::expected<std::uint32_t, DatError> declared_size(const DatFileEntry& entry) const;

 private:
  // Left out of the reference, which would otherwise link a "Classes"
  // section it does not write for these private classes.
  /// @cond
  friend class FileReader;
  struct DirectoryWalk;

  /// Owns the archive's file descriptor: closes it when destroyed, and
  /// leaves -1 behind when moved from.
  class FileHandle {
   public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
      if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
      }
      return *this;
    }
    FileHandle(const FileHandle&) = delete;             ///< one owner per descriptor
    FileHandle& operator=(const FileHandle&) = delete;  ///< one owner per descriptor
    ~FileHandle() { close(); }
    int get() const { return fd_; }

   private:
    void close() noexcept;
    int fd_ = -1;
  };
  /// @endcond

  DatDatabase(FileHandle file, DatHeader header, std::uint64_t archive_size);

  std::expected<void, DatError> read_directory();
  /// The reads behind the public ones and FileReader's: `window`, when not
  /// null, reads ahead across calls; `stored` takes a compressed file's
  /// stored bytes.
  std::expected<void, DatError> get_file_into(std::uint32_t id, Bytes& out, detail::BlockWindow* window,
                                              Bytes& stored) const;
  /// The read behind both get_whole_file_into (the database's and
  /// FileReader's), with get_file_into's `window` and `stored`.
  std::expected<void, DatError> get_whole_file_into(std::uint32_t id, Bytes& out, detail::BlockWindow* window,
                                                    Bytes& stored) const;
  /// `used`, when not null, receives the bytes the chain's blocks occupy.
  std::expected<void, DatError> read_file_data_into(std::uint32_t offset, std::uint32_t size, Bytes& out,
                                                    detail::BlockWindow* window,
                                                    std::vector<detail::ByteRange>* used = nullptr) const;
  std::expected<void, DatError> read_file_data_into(std::uint32_t offset, std::span<std::uint8_t> out,
                                                    detail::BlockWindow* window) const;

  FileHandle file_;
  DatHeader header_{};
  std::uint64_t archive_size_ = 0;
  FileMap files_;
};

/// The check get_whole_file makes, for a caller that reads a file's stored
/// bytes and expands them itself (decompress_lrs_into): whether `expanded`
/// bytes are the whole expansion of file `id`, stored as `stored`. An
/// uncompressed file (`compressed` false) and a compressed one of fewer than
/// 4 stored bytes (returned as stored) are always whole; any other is whole
/// when its 4-byte prefix declares `expanded`. Fails with the
/// DecompressionFailed of DatError::short_expansion.
std::expected<void, DatError> check_whole_expansion(std::uint32_t id, ByteSpan stored, bool compressed,
                                                    std::uint64_t expanded);

template <ByteSource S>
std::expected<DatHeader, ReadError> DatHeader::read(S& source) {
  DatHeader h;
  struct Field {
    const char* name;
    std::uint32_t* value;
  };
  const Field before_version[] = {
      {"magic", &h.magic},
      {"block_size", &h.block_size},
      {"file_size", &h.file_size},
      {"dataset", &h.dataset},
      {"subset", &h.subset},
      {"free_head", &h.free_head},
      {"free_tail", &h.free_tail},
      {"free_count", &h.free_count},
      {"root_offset", &h.root_offset},
      {"new_lru", &h.new_lru},
      {"old_lru", &h.old_lru},
      {"use_lru", &h.use_lru},
      {"master_map_id", &h.master_map_id},
      {"engine_version", &h.engine_version},
      {"game_version", &h.game_version},
  };
  for (const Field& f : before_version) {
    auto v = source.read_u32();
    if (!v) return std::unexpected(std::move(v.error()).in_field(f.name, "DatHeader"));
    *f.value = *v;
  }
  auto version = source.template read_array<16>();
  if (!version) return std::unexpected(std::move(version.error()).in_field("version_string", "DatHeader"));
  h.version_string = *version;
  auto minor = source.read_u32();
  if (!minor) return std::unexpected(std::move(minor.error()).in_field("version_minor", "DatHeader"));
  h.version_minor = *minor;
  return h;
}

}  // namespace vennick::dat
