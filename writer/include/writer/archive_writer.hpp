#pragma once
/// Writes archives for tests, benchmarks, fuzz seeds and generated demo
/// archives: the header, block chains, LRS-compressed entries and directory
/// trees, either laid out automatically or node by node, and then damaged on
/// purpose.
///
/// Image layout written by ArchiveBuilder:
///
///   0 .. 319      zero bytes
///   320 .. 399    the DatHeader
///   blocks        from 400 rounded up to a multiple of the block size, every
///                 chain in whole blocks, in the order it was stored; the
///                 automatic directory's nodes come after all files
///
/// Offsets in the format are 32 bits, so an image is limited to 4 GiB.
/// Misuse (an entry list longer than a node, an unknown node offset, a
/// block size that leaves no data room) throws std::logic_error or one of its
/// subclasses: these are mistakes in the test, not data errors.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vennick/dat/bytes.hpp"
#include "vennick/dat/database.hpp"

namespace vennick::dat::testing {

/// How a chain's blocks are placed.
enum class ChainLayout : std::uint8_t {
  Contiguous,  ///< blocks one after another
  Fragmented,  ///< blocks in reverse order with a filler block between each
               ///< two, so a reader that does not follow the next-block
               ///< words reads the wrong bytes
  EndsEarly,   ///< one block whose next word is 0; the rest of the data
               ///< follows it contiguously across the following block space
};

/// Absolute offsets of the header's fields in the archive file.
enum class HeaderField : std::uint64_t {
  Magic = 320,
  BlockSize = 324,
  FileSize = 328,
  Dataset = 332,
  Subset = 336,
  FreeHead = 340,
  FreeTail = 344,
  FreeCount = 348,
  RootOffset = 352,
  NewLru = 356,
  OldLru = 360,
  UseLru = 364,
  MasterMapId = 368,
  EngineVersion = 372,
  GameVersion = 376,
  VersionString = 380,  ///< 16 bytes
  VersionMinor = 396,
};

/// Offsets of a DatFileEntry's fields within its 24 bytes.
enum class EntryField : std::uint32_t {
  BitFlags = 0,
  Id = 4,
  Offset = 8,
  Size = 12,
  Timestamp = 16,
  Version = 20,
};

/// Offsets within a directory node's 1716 bytes.
inline constexpr std::uint32_t kNodeEntryCountOffset = 248;
inline constexpr std::uint32_t kNodeEntriesOffset = 252;

/// Where one block chain sits in the image.
struct ChainPlacement {
  std::vector<std::uint32_t> blocks{};  ///< block offsets in chain order
  ChainLayout layout = ChainLayout::Contiguous;
  std::uint32_t size = 0;        ///< bytes stored in the chain
  std::uint32_t block_size = 0;  ///< block size the chain was laid out with

  std::uint32_t first_block() const { return blocks.front(); }
  /// Absolute image offset of byte `index` of the chain's data.
  std::uint64_t byte_offset(std::uint64_t index) const;
};

/// Where a file's entry is written in the automatic directory.
struct EntrySlot {
  std::uint32_t node_offset = 0;
  std::uint32_t index = 0;  ///< entry index within the node, 0 to 60
};

struct FilePlacement {
  DatFileEntry entry{};  ///< as written (offset, size and flags included)
  ChainPlacement chain{};
  std::optional<EntrySlot> slot{};  ///< set for files of the automatic directory
};

/// A directory node as written: 62 branch words, the entry count word, and
/// up to 61 entries (the remaining slots are zero).
struct NodeLayout {
  std::array<std::uint32_t, DatDatabase::kBranchCount> branches{};
  std::vector<DatFileEntry> entries{};
  /// Written instead of entries.size() when set (e.g. 62, or more than the
  /// entries given).
  std::optional<std::uint32_t> entry_count{};

  std::uint32_t written_entry_count() const { return entry_count.value_or(static_cast<std::uint32_t>(entries.size())); }
};

struct NodePlacement {
  std::uint32_t offset = 0;
  ChainPlacement chain{};
  NodeLayout layout{};  ///< as last written
};

/// What a file stores and how its entry reads.
struct FileOptions {
  /// LRS-encode the bytes; the entry then stores the compressed form and has
  /// bit 0 of bit_flags set. For a hand-made stream store the compressed
  /// form as plain bytes with bit_flags 1 instead.
  bool compressed = false;
  std::uint32_t bit_flags = 0;  ///< bit 0 is added when `compressed`
  std::uint32_t timestamp = 0;
  std::uint32_t version = 0;
  ChainLayout layout = ChainLayout::Contiguous;
  /// The entry's size field instead of the stored byte count (e.g. larger
  /// than the archive).
  std::optional<std::uint32_t> declared_size{};
};

/// A finished archive: its bytes, where everything was placed, and helpers
/// to damage exactly one thing.
class ArchiveImage {
 public:
  Bytes bytes;
  DatHeader header;                  ///< as written
  std::uint32_t block_size = 0;      ///< block size the chains were laid out with
  std::vector<FilePlacement> files;  ///< every stored file, in store order
  /// Every node in the order it was placed: explicit nodes as reserved, then
  /// the automatic directory in pre-order.
  std::vector<NodePlacement> nodes;

  /// The file stored last under `id`. Throws std::out_of_range if none.
  const FilePlacement& file(std::uint32_t id) const;
  /// The node at `offset`. Throws std::out_of_range if none.
  const NodePlacement& node(std::uint32_t offset) const;

  /// Absolute offset of a field of the entry of `id` in the automatic
  /// directory (through the node's chain). Throws if `id` has no slot.
  std::uint64_t entry_field_offset(std::uint32_t id, EntryField field) const;
  /// Absolute offset of byte `node_byte` of the node at `node_offset`.
  std::uint64_t node_byte_offset(std::uint32_t node_offset, std::uint64_t node_byte) const;

  /// The little-endian u32 at `offset`.
  std::uint32_t u32_at(std::uint64_t offset) const;

  // Damage. Each throws std::out_of_range for offsets outside the image.
  void patch_u32(std::uint64_t offset, std::uint32_t value);
  void patch_bytes(std::uint64_t offset, ByteSpan data);
  void patch_header(HeaderField field, std::uint32_t value);
  /// Sets the next-block word of the block at `block_offset`.
  void set_next_block(std::uint32_t block_offset, std::uint32_t next);
  void patch_entry(std::uint32_t id, EntryField field, std::uint32_t value);
  void set_branch(std::uint32_t node_offset, std::size_t slot, std::uint32_t value);
  void set_entry_count(std::uint32_t node_offset, std::uint32_t value);
  /// Cuts the image to `size` bytes (no effect if it is already shorter).
  void truncate(std::uint64_t size);

  /// Writes the bytes to `path`. Throws std::runtime_error on failure.
  void write(const std::filesystem::path& path) const;

 private:
  friend class ArchiveBuilder;
  void index();
  void patch_chain_u32(const ChainPlacement& chain, std::uint64_t index, std::uint32_t value);

  std::unordered_map<std::uint32_t, std::size_t> file_index_;
  std::unordered_map<std::uint32_t, std::size_t> node_index_;
};

/// Builds an archive image in memory, appending as it goes: each call
/// places its blocks at once, so offsets are known when the call returns and
/// the cost is linear in the bytes written.
class ArchiveBuilder {
 public:
  static constexpr std::uint32_t kDefaultBlockSize = 1024;

  /// A header of zeros except block_size 1024.
  ArchiveBuilder();

  /// Every field is written as set here, except: root_offset (set by
  /// set_root_offset or the automatic directory) and file_size (the image
  /// size when left 0). Chains are laid out with the block_size the header
  /// holds when the first block is placed; a later change is written into
  /// the header only, which makes a header disagree with its chains.
  DatHeader& header() { return header_; }

  /// Most entries per node of the automatic directory, 2 to 61 (default 61).
  /// Small values give deep trees from few files.
  void set_max_entries_per_node(std::uint32_t count);

  /// Reserves memory for an image of about `bytes` bytes.
  void reserve(std::size_t bytes);

  /// Stores a file's chain and lists it in the automatic directory. A second
  /// file with the same id replaces the first in the directory (its chain
  /// stays in the image). Returns the entry.
  DatFileEntry add_file(std::uint32_t id, ByteSpan data, const FileOptions& options = {});
  /// Stores a file's chain without listing it anywhere; put the returned
  /// entry in an explicit node.
  DatFileEntry store_file(std::uint32_t id, ByteSpan data, const FileOptions& options = {});
  /// Stores raw bytes as a chain.
  ChainPlacement store_chain(ByteSpan data, ChainLayout layout = ChainLayout::Contiguous);

  /// Places a zero-filled 1716-byte node chain and returns its offset, so
  /// that nodes can point at each other (cycles included) before they are
  /// written.
  std::uint32_t reserve_node(ChainLayout layout = ChainLayout::Contiguous);
  /// Writes a node placed by reserve_node or add_node.
  void write_node(std::uint32_t node_offset, const NodeLayout& node);
  /// reserve_node, then write_node.
  std::uint32_t add_node(const NodeLayout& node, ChainLayout layout = ChainLayout::Contiguous);

  /// The header's root_offset, instead of the automatic directory (which is
  /// then not written). Any value, e.g. past the end of the image.
  void set_root_offset(std::uint32_t offset);

  /// Current image size in bytes.
  std::uint64_t size() const { return image_.size(); }

  /// Writes the automatic directory (if no root was set and any file was
  /// added; none means root_offset 0) and the header, and hands over the
  /// image. The builder is empty afterwards and must not be used again.
  ArchiveImage build();
  /// build(), then write the bytes to `path`. Returns the image.
  ArchiveImage write(const std::filesystem::path& path);

 private:
  std::uint32_t layout_block_size();
  std::uint64_t allocate_blocks(std::uint64_t count);
  ChainPlacement place_chain(std::uint64_t size, ChainLayout layout);
  void write_chain(const ChainPlacement& chain, std::uint64_t start, ByteSpan data);
  NodePlacement& node_at(std::uint32_t offset);
  std::uint32_t build_subtree(std::span<const std::size_t> sorted, std::uint32_t max_entries);
  void write_header();

  Bytes image_;
  DatHeader header_{};
  std::optional<std::uint32_t> block_size_;
  std::vector<FilePlacement> files_;
  std::vector<NodePlacement> nodes_;
  std::unordered_map<std::uint32_t, std::size_t> node_index_;
  /// id -> index into files_ of the file listed in the automatic directory.
  std::unordered_map<std::uint32_t, std::size_t> directory_;
  std::optional<std::uint32_t> root_override_;
  std::uint32_t max_entries_per_node_ = DatDatabase::kEntrySlots;
  bool built_ = false;
};

/// Writes a directory that a walk meets twice and builds the image: a root
/// whose first child is the root itself, or, `through_child`, a root whose
/// child points back up to it. `in_root` and `in_child` (stored with
/// `builder`) are the entries the two nodes list.
ArchiveImage build_with_cyclic_directory(ArchiveBuilder& builder, const DatFileEntry& in_root,
                                         const DatFileEntry& in_child, bool through_child);

/// The bytes of `text`.
Bytes to_bytes(std::string_view text);

/// `size` deterministic pseudo-random bytes (xorshift from `seed`); they
/// hardly compress.
Bytes patterned_bytes(std::size_t size, std::uint32_t seed = 1);

/// `size` bytes of text-like data built from a small vocabulary; they
/// compress well and exercise long and short back-references.
Bytes text_like_bytes(std::size_t size, std::uint32_t seed = 1);

/// Gives the header fields the reader only carries through (magic 0x5442,
/// then dataset to game_version and version_minor: 1 to 12) distinct values,
/// so that a test sees each reported from its own place.
void set_distinct_header_fields(DatHeader& header);

}  // namespace vennick::dat::testing
