/*
 * Lays out an archive image in memory: a header, then blocks that hold files and directory nodes
 * as chains. ArchiveBuilder appends blocks to one growing byte buffer and notes where each chain
 * lands, and build() adds the directory tree and then the header before moving everything into an
 * ArchiveImage. The image keeps those placements beside its bytes, so a test can find a field by
 * file id or node offset and overwrite it. Patches change the bytes alone: the header, file and
 * node records go on describing what was built. A builder builds once; placing a chain, writing a
 * node or building again afterwards throws.
 */
#include "writer/archive_writer.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>

#include "writer/lrs_encoder.hpp"

namespace vennick::dat::testing {
namespace {

// A linked block begins with the offset of the next block in its chain, 0 in the last one; the
// rest of the block is data.
constexpr std::uint32_t kNextWordSize = 4;
constexpr std::uint64_t kHeaderEnd = DatHeader::kOffset + DatHeader::kSize;
// Block offsets are 32-bit words, so no block may start at 2^32 or later.
constexpr std::uint64_t kMaxImageSize = std::uint64_t{1} << 32;
// Filler between the blocks of a fragmented chain: its next word points far
// past any test image, so a reader that strays into it fails loudly.
constexpr std::uint8_t kFillerByte = 0xEE;

// Least significant byte first, whatever the byte order of the host.
void put_u32(std::uint8_t* p, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// 130 bytes at 60 per block need 3 blocks. Zero gives 0, so place_chain raises its block counts to
// at least 1.
std::uint64_t div_round_up(std::uint64_t value, std::uint64_t divisor) { return (value + divisor - 1) / divisor; }

std::uint32_t to_u32(std::uint64_t value, const char* what) {
  if (value > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error(std::string(what) + " exceeds 32 bits");
  return static_cast<std::uint32_t>(value);
}

/// The 1716 bytes of a node.
Bytes serialize_node(const NodeLayout& node) {
  // The count field is written apart from the entries, so a node can claim more than 61 entries
  // while listing no more than fit its slots.
  if (node.entries.size() > DatDatabase::kEntrySlots) {
    throw std::length_error("a node holds at most 61 entries; set entry_count for more");
  }
  // Zero-filled, so entry slots that are not used read as zeros.
  Bytes out(DatDatabase::kNodeSize, 0);
  for (std::size_t slot = 0; slot < node.branches.size(); ++slot) put_u32(out.data() + 4 * slot, node.branches[slot]);
  put_u32(out.data() + kNodeEntryCountOffset, node.written_entry_count());
  std::uint8_t* p = out.data() + kNodeEntriesOffset;
  for (const DatFileEntry& e : node.entries) {
    // The order is the on-disk order of an entry; entry_field_offset and patch_entry find a field
    // by its byte position within it.
    for (std::uint32_t value : {e.bit_flags, e.id, e.offset, e.size, e.timestamp, e.version}) {
      put_u32(p, value);
      p += 4;
    }
  }
  return out;
}

/// Entries a tree of `height` levels holds when every node is full.
std::uint64_t tree_capacity(std::uint32_t height, std::uint64_t max_entries) {
  // Each added level has max_entries of its own and one more child than that. With 61 entries, one
  // level holds 61 and two hold 61 + 62 * 61 = 3843.
  std::uint64_t capacity = max_entries;
  for (std::uint32_t h = 1; h < height; ++h) capacity = max_entries + (max_entries + 1) * capacity;
  return capacity;
}

// The state must not be 0: shifts and xors of zero stay zero, so the sequence would never leave
// it.
std::uint32_t next_xorshift(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

}  // namespace

// ---- ChainPlacement --------------------------------------------------------

std::uint64_t ChainPlacement::byte_offset(std::uint64_t index) const {
  if (blocks.empty()) throw std::out_of_range("chain has no blocks");
  // Here the data runs straight on after the single next word, across block boundaries, so the
  // block list gives no bound and the index must stay below the chain's size.
  if (layout == ChainLayout::EndsEarly) return std::uint64_t{blocks.front()} + kNextWordSize + index;
  const std::uint64_t data_per_block = block_size - kNextWordSize;
  // With 64-byte blocks there are 60 data bytes in each: index 130 is byte 10 of the third block,
  // at blocks[2] + 4 + 10.
  const std::uint64_t block = index / data_per_block;
  if (block >= blocks.size()) throw std::out_of_range("byte beyond the chain");
  return std::uint64_t{blocks[block]} + kNextWordSize + index % data_per_block;
}

// ---- ArchiveImage ----------------------------------------------------------

void ArchiveImage::index() {
  // Rebuilt from scratch out of the files and nodes vectors. Where an id was stored more than
  // once, the later placement overwrites the earlier, so file() returns the last one stored.
  file_index_.clear();
  node_index_.clear();
  for (std::size_t i = 0; i < files.size(); ++i) file_index_[files[i].entry.id] = i;
  for (std::size_t i = 0; i < nodes.size(); ++i) node_index_[nodes[i].offset] = i;
}

const FilePlacement& ArchiveImage::file(std::uint32_t id) const {
  const auto it = file_index_.find(id);
  if (it == file_index_.end()) throw std::out_of_range("no file stored with id " + std::to_string(id));
  return files[it->second];
}

const NodePlacement& ArchiveImage::node(std::uint32_t offset) const {
  const auto it = node_index_.find(offset);
  if (it == node_index_.end()) throw std::out_of_range("no node at offset " + std::to_string(offset));
  return nodes[it->second];
}

std::uint64_t ArchiveImage::entry_field_offset(std::uint32_t id, EntryField field) const {
  const FilePlacement& f = file(id);
  // A slot is set only when build_subtree places the file in a node, so files from store_file, and
  // files of an archive with an overridden root, have none.
  if (!f.slot) throw std::logic_error("file " + std::to_string(id) + " is not in the automatic directory");
  // Locates the field's first byte. The other three need not follow it in the image, since a field
  // can cross into another block; patch_entry handles that case.
  return node_byte_offset(f.slot->node_offset, kNodeEntriesOffset + std::uint64_t{f.slot->index} * DatFileEntry::kSize +
                                                   static_cast<std::uint32_t>(field));
}

std::uint64_t ArchiveImage::node_byte_offset(std::uint32_t node_offset, std::uint64_t node_byte) const {
  return node(node_offset).chain.byte_offset(node_byte);
}

std::uint32_t ArchiveImage::u32_at(std::uint64_t offset) const {
  // The first test keeps the subtraction from wrapping around when the offset lies beyond the end.
  if (offset > bytes.size() || bytes.size() - offset < 4) throw std::out_of_range("u32 outside the image");
  return le::u32(bytes.data() + offset);
}

void ArchiveImage::patch_u32(std::uint64_t offset, std::uint32_t value) {
  std::uint8_t raw[4];
  put_u32(raw, value);
  patch_bytes(offset, raw);
}

void ArchiveImage::patch_bytes(std::uint64_t offset, ByteSpan data) {
  // The whole range must fit: a patch never grows the image, and one that would cross the end
  // throws before a byte is written.
  if (offset > bytes.size() || bytes.size() - offset < data.size()) throw std::out_of_range("patch outside the image");
  std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

void ArchiveImage::patch_header(HeaderField field, std::uint32_t value) {
  // The enumerator's value is itself the field's offset in the image.
  patch_u32(static_cast<std::uint64_t>(field), value);
}

// The next word is the first word of the block, so its offset is the block's own. The recorded
// ChainPlacement keeps the old order, and later patches through it still reach the blocks as they
// were laid out.
void ArchiveImage::set_next_block(std::uint32_t block_offset, std::uint32_t next) { patch_u32(block_offset, next); }

void ArchiveImage::patch_chain_u32(const ChainPlacement& chain, std::uint64_t index, std::uint32_t value) {
  // Byte by byte through the chain: with a block size that is not a multiple
  // of 4 a field can straddle two blocks.
  for (std::uint64_t k = 0; k < 4; ++k) {
    // With 7-byte blocks, 3 bytes of data in each, a value at index 2 puts one byte in the first
    // block and three in the second.
    const auto byte = static_cast<std::uint8_t>(value >> (8 * k));
    patch_bytes(chain.byte_offset(index + k), std::span(&byte, 1));
  }
}

void ArchiveImage::patch_entry(std::uint32_t id, EntryField field, std::uint32_t value) {
  const FilePlacement& f = file(id);
  if (!f.slot) throw std::logic_error("file " + std::to_string(id) + " is not in the automatic directory");
  patch_chain_u32(
      node(f.slot->node_offset).chain,
      kNodeEntriesOffset + std::uint64_t{f.slot->index} * DatFileEntry::kSize + static_cast<std::uint32_t>(field),
      value);
}

void ArchiveImage::set_branch(std::uint32_t node_offset, std::size_t slot, std::uint32_t value) {
  if (slot >= DatDatabase::kBranchCount) throw std::out_of_range("branch slot above 61");
  // The branches are the first words of a node, so a slot's position is four times its number.
  patch_chain_u32(node(node_offset).chain, 4 * std::uint64_t{slot}, value);
}

void ArchiveImage::set_entry_count(std::uint32_t node_offset, std::uint32_t value) {
  patch_chain_u32(node(node_offset).chain, kNodeEntryCountOffset, value);
}

void ArchiveImage::truncate(std::uint64_t size) {
  // A size at or above the current one changes nothing. The placements are kept, so patching a
  // field that was cut off throws.
  if (size < bytes.size()) bytes.resize(static_cast<std::size_t>(size));
}

void ArchiveImage::write(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing before the test makes a failed flush of the last buffered bytes show up in the stream
  // state too.
  out.close();
  if (!out) throw std::runtime_error("cannot write archive " + path.string());
}

// ---- ArchiveBuilder --------------------------------------------------------

ArchiveBuilder::ArchiveBuilder() : image_(kHeaderEnd, 0) { header_.block_size = kDefaultBlockSize; }

void ArchiveBuilder::set_max_entries_per_node(std::uint32_t count) {
  // One entry per node would leave empty children: two files would need two children and a
  // separating entry, with one entry left to share between both.
  if (count < 2 || count > DatDatabase::kEntrySlots) throw std::invalid_argument("entries per node must be 2 to 61");
  max_entries_per_node_ = count;
}

void ArchiveBuilder::reserve(std::size_t bytes) { image_.reserve(bytes); }

// The first chain fixes the block size for the rest of the build. A later change to the header's
// block_size alters the header that is written, not the layout.
std::uint32_t ArchiveBuilder::layout_block_size() {
  if (built_) throw std::logic_error("the builder was already built");
  if (!block_size_) {
    if (header_.block_size <= kNextWordSize) {
      throw std::invalid_argument("chains need a block_size above 4; patch the built header for smaller values");
    }
    block_size_ = header_.block_size;
    // Blocks start at the first multiple of the block size after the header.
    image_.resize(static_cast<std::size_t>(div_round_up(kHeaderEnd, *block_size_) * *block_size_), 0);
  }
  return *block_size_;
}

std::uint64_t ArchiveBuilder::allocate_blocks(std::uint64_t count) {
  // Must come before the size is read, as the first call pads the image up to a block boundary.
  const std::uint64_t block_size = layout_block_size();
  const std::uint64_t start = image_.size();
  const std::uint64_t end = start + count * block_size;
  if (end > kMaxImageSize) throw std::length_error("archive image beyond 4 GiB");
  // Growing may move the buffer, so placements hold offsets and pointers into the image are taken
  // afresh for each write. New blocks are zero, which already ends a chain.
  image_.resize(static_cast<std::size_t>(end), 0);
  return start;
}

// Allocates and links the blocks without writing data, so that a node's offset can be known before
// its contents. An empty chain still gets one block, and with it a valid first offset.
ChainPlacement ArchiveBuilder::place_chain(std::uint64_t size, ChainLayout layout) {
  const std::uint32_t block_size = layout_block_size();
  ChainPlacement chain;
  chain.layout = layout;
  chain.size = to_u32(size, "chain size");
  chain.block_size = block_size;

  if (layout == ChainLayout::EndsEarly) {
    // One block's word, then all the data in the space that follows it.
    const std::uint64_t start =
        allocate_blocks(std::max<std::uint64_t>(1, div_round_up(size + kNextWordSize, block_size)));
    // Just the first block is recorded although more may be allocated: 130 bytes in 64-byte blocks
    // take 3 blocks, but the zero next word ends the chain after the first.
    chain.blocks.push_back(static_cast<std::uint32_t>(start));
    return chain;  // the next word is already 0
  }

  const std::uint64_t count = std::max<std::uint64_t>(1, div_round_up(size, block_size - kNextWordSize));
  if (layout == ChainLayout::Contiguous) {
    const std::uint64_t start = allocate_blocks(count);
    for (std::uint64_t i = 0; i < count; ++i)
      chain.blocks.push_back(static_cast<std::uint32_t>(start + i * block_size));
  } else {
    // Slots 0, 2, 4, ... hold the chain's blocks from last to first; the odd
    // slots between them hold filler.
    const std::uint64_t start = allocate_blocks(2 * count - 1);
    // For three 64-byte blocks the chain runs from start + 256 to start + 128 to start, with
    // filler in slots 1 and 3.
    for (std::uint64_t i = 0; i < count; ++i) {
      chain.blocks.push_back(static_cast<std::uint32_t>(start + 2 * (count - 1 - i) * block_size));
    }
    for (std::uint64_t slot = 1; slot < 2 * count - 1; slot += 2) {
      std::memset(image_.data() + start + slot * block_size, kFillerByte, block_size);
    }
  }
  // Runs in chain order, not in order of offset. The last block is left out and keeps its zero
  // next word.
  for (std::size_t i = 0; i + 1 < chain.blocks.size(); ++i)
    put_u32(image_.data() + chain.blocks[i], chain.blocks[i + 1]);
  return chain;
}

void ArchiveBuilder::write_chain(const ChainPlacement& chain, std::uint64_t start, ByteSpan data) {
  if (chain.layout == ChainLayout::EndsEarly) {
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!data.empty()) std::memcpy(image_.data() + chain.byte_offset(start), data.data(), data.size());
    return;
  }
  const std::uint64_t data_per_block = chain.block_size - kNextWordSize;
  std::uint64_t index = start;
  std::size_t done = 0;
  while (done < data.size()) {
    // A piece stops at the end of the data or of the current block, whichever is nearer, so no
    // next word is overwritten: 130 bytes from index 0 go as 60, 60 and 10.
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(data.size() - done, data_per_block - index % data_per_block));
    std::memcpy(image_.data() + chain.byte_offset(index), data.data() + done, piece);
    done += piece;
    index += piece;
  }
}

ChainPlacement ArchiveBuilder::store_chain(ByteSpan data, ChainLayout layout) {
  ChainPlacement chain = place_chain(data.size(), layout);
  write_chain(chain, 0, data);
  return chain;
}

DatFileEntry ArchiveBuilder::store_file(std::uint32_t id, ByteSpan data, const FileOptions& options) {
  Bytes compressed;
  ByteSpan stored = data;
  if (options.compressed) {
    compressed = lrs_compress(data);
    // The span points into `compressed`, which is declared outside the branch so that it lives
    // until the chain is written.
    stored = compressed;
  }
  ChainPlacement chain = store_chain(stored, options.layout);
  DatFileEntry entry;
  // Bit 0 marks a compressed file; it is added to the caller's flags and never cleared from them.
  entry.bit_flags = options.bit_flags | (options.compressed ? 1u : 0u);
  entry.id = id;
  entry.offset = chain.first_block();
  // Normally the stored length, which for a compressed file is the compressed one. A declared size
  // changes the entry alone, not the chain.
  entry.size = options.declared_size.value_or(chain.size);
  entry.timestamp = options.timestamp;
  entry.version = options.version;
  // Recorded without a slot and outside the directory; add_file is what makes build() list the
  // file.
  files_.push_back(FilePlacement{entry, std::move(chain), std::nullopt});
  return entry;
}

DatFileEntry ArchiveBuilder::add_file(std::uint32_t id, ByteSpan data, const FileOptions& options) {
  DatFileEntry entry = store_file(id, data, options);
  // store_file has just appended the placement, so it is the last one. Adding an id again points
  // the directory at the new file, while the old one keeps its blocks and its record.
  directory_[id] = files_.size() - 1;
  return entry;
}

std::uint32_t ArchiveBuilder::reserve_node(ChainLayout layout) {
  ChainPlacement chain = place_chain(DatDatabase::kNodeSize, layout);
  const std::uint32_t offset = chain.first_block();
  node_index_[offset] = nodes_.size();
  nodes_.push_back(NodePlacement{offset, std::move(chain), NodeLayout{}});
  return offset;
}

// The reference lasts until the next reserve_node, which may move the vector's elements.
NodePlacement& ArchiveBuilder::node_at(std::uint32_t offset) {
  const auto it = node_index_.find(offset);
  if (it == node_index_.end()) throw std::out_of_range("no node reserved at offset " + std::to_string(offset));
  return nodes_[it->second];
}

void ArchiveBuilder::write_node(std::uint32_t node_offset, const NodeLayout& node) {
  if (built_) throw std::logic_error("the builder was already built");
  NodePlacement& placement = node_at(node_offset);
  // All 1716 bytes are replaced, so a node can be written again. A node with too many entries
  // throws in serialize_node before the image is touched.
  write_chain(placement.chain, 0, serialize_node(node));
  placement.layout = node;
}

std::uint32_t ArchiveBuilder::add_node(const NodeLayout& node, ChainLayout layout) {
  const std::uint32_t offset = reserve_node(layout);
  write_node(offset, node);
  return offset;
}

// With an override, build() makes no automatic directory: files given to add_file stay in the
// image but are listed only by nodes the caller writes.
void ArchiveBuilder::set_root_offset(std::uint32_t offset) { root_override_ = offset; }

// Builds a search tree over file indices already sorted by id and returns the offset of its root
// node. Children are built first to last, each followed by the entry that separates it from the
// next, and the node itself is written once its branches are known.
std::uint32_t ArchiveBuilder::build_subtree(std::span<const std::size_t> sorted, std::uint32_t max_entries) {
  // Reserve first, so that a parent's offset precedes its children's (pre-order).
  const std::uint32_t offset = reserve_node();
  NodeLayout layout;
  const std::uint64_t n = sorted.size();
  auto take_entry = [&](std::size_t file_index) {
    // The slot number is the count of entries before this one is appended.
    files_[file_index].slot = EntrySlot{offset, static_cast<std::uint32_t>(layout.entries.size())};
    layout.entries.push_back(files_[file_index].entry);
  };

  if (n <= max_entries) {
    for (std::size_t file_index : sorted) take_entry(file_index);
  } else {
    // The fewest levels that hold n entries; then the fewest children whose
    // subtrees of one level less hold the rest. With at least two entries
    // per node every child gets at least one entry.
    std::uint32_t height = 2;
    while (tree_capacity(height, max_entries) < n) ++height;
    const std::uint64_t child_capacity = tree_capacity(height - 1, max_entries);
    // c children hold c * child_capacity entries and are separated by c - 1 more, hence the + 1 on
    // both sides. For 100 files at 61 per node that is 101 / 62, rounded up to 2 children.
    const std::uint64_t children = div_round_up(n + 1, child_capacity + 1);
    const std::uint64_t below = n - (children - 1);
    std::size_t pos = 0;
    for (std::uint64_t child = 0; child < children; ++child) {
      // The first children take the remainder, so sizes differ by at most one: with 100 files, 99
      // lie below, split into 50 and 49, and the entry at position 50 stays in this node.
      const auto count = static_cast<std::size_t>(below / children + (child < below % children ? 1 : 0));
      layout.branches[child] = build_subtree(sorted.subspan(pos, count), max_entries);
      pos += count;
      if (child + 1 < children) take_entry(sorted[pos++]);
    }
  }
  write_node(offset, layout);
  return offset;
}

void ArchiveBuilder::write_header() {
  // Zero means fill in the real size, so this must run after the last block is allocated. A value
  // set beforehand is written as it stands, even if it disagrees with the image.
  if (header_.file_size == 0) header_.file_size = to_u32(image_.size(), "image size");
  std::uint8_t* p = image_.data() + DatHeader::kOffset;
  const std::uint32_t before_version[] = {
      header_.magic,     header_.block_size, header_.file_size,     header_.dataset,        header_.subset,
      header_.free_head, header_.free_tail,  header_.free_count,    header_.root_offset,    header_.new_lru,
      header_.old_lru,   header_.use_lru,    header_.master_map_id, header_.engine_version, header_.game_version,
  };
  for (std::uint32_t value : before_version) {
    put_u32(p, value);
    p += 4;
  }
  // The version string sits between the fifteen words above and the minor version, so the array's
  // order and this copy together fix the header's layout.
  std::memcpy(p, header_.version_string.data(), header_.version_string.size());
  put_u32(p + header_.version_string.size(), header_.version_minor);
}

ArchiveImage ArchiveBuilder::build() {
  if (built_) throw std::logic_error("the builder was already built");
  if (root_override_) {
    header_.root_offset = *root_override_;
  } else if (directory_.empty()) {
    header_.root_offset = 0;
  } else {
    std::vector<std::size_t> sorted;
    sorted.reserve(directory_.size());
    for (const auto& [id, file_index] : directory_) sorted.push_back(file_index);
    // The tree needs ascending ids, and files may be added in any order. The indices are sorted
    // rather than files_, because directory_ refers to files by position.
    std::sort(sorted.begin(), sorted.end(),
              [&](std::size_t a, std::size_t b) { return files_[a].entry.id < files_[b].entry.id; });
    header_.root_offset = build_subtree(sorted, max_entries_per_node_);
  }
  write_header();
  // Set before the members are moved out, so that later calls are refused instead of working on an
  // emptied image.
  built_ = true;

  ArchiveImage image;
  image.bytes = std::move(image_);
  image.header = header_;
  // If no chain was placed, no block size was fixed and the header's value is reported, even one
  // of 4 or less.
  image.block_size = block_size_.value_or(header_.block_size);
  image.files = std::move(files_);
  image.nodes = std::move(nodes_);
  image.index();
  return image;
}

// The builder is used up even when writing the file fails, as build() has already run.
ArchiveImage ArchiveBuilder::write(const std::filesystem::path& path) {
  ArchiveImage image = build();
  image.write(path);
  return image;
}

// ---- Content helpers -------------------------------------------------------

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes patterned_bytes(std::size_t size, std::uint32_t seed) {
  // Zero would make the generator return nothing but zeros, so seed 0 shares the sequence of this
  // constant.
  std::uint32_t state = seed == 0 ? 0x9E3779B9u : seed;
  Bytes out(size);
  for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(next_xorshift(state) >> 24);
  return out;
}

Bytes text_like_bytes(std::size_t size, std::uint32_t seed) {
  static constexpr std::string_view kWords[] = {
      "the",   "archive", "block", "chain",  "node",  "entry",  "of",   "a",    "file", "is",
      "read",  "from",    "and",   "header", "size",  "offset", "tree", "root", "data", "with",
      "every", "next",    "word",  "bytes",  "index", "level",  "leaf", "map",  "id",   "copy",
  };
  std::uint32_t state = seed == 0 ? 0x9E3779B9u : seed;
  Bytes out;
  // The loop can overshoot by up to 7 bytes, the longest word and its separator less one; the
  // spare room avoids a reallocation, and the resize below cuts the excess.
  out.reserve(size + 16);
  while (out.size() < size) {
    const std::string_view word = kWords[next_xorshift(state) % std::size(kWords)];
    out.insert(out.end(), word.begin(), word.end());
    out.push_back(next_xorshift(state) % 11 == 0 ? '\n' : ' ');
  }
  out.resize(size);
  return out;
}

ArchiveImage build_with_cyclic_directory(ArchiveBuilder& builder, const DatFileEntry& in_root,
                                         const DatFileEntry& in_child, bool through_child) {
  // The root's offset is needed before its contents, because a branch has to point back to it;
  // hence it is reserved here and written last.
  const std::uint32_t root = builder.reserve_node();
  NodeLayout root_node;
  root_node.entries = {in_root};
  if (through_child) {
    NodeLayout child;
    child.entries = {in_child};
    child.branches[0] = root;
    root_node.branches[0] = builder.add_node(child);
  } else {
    // The root is its own first child, and in_child goes unused.
    root_node.branches[0] = root;
  }
  builder.write_node(root, root_node);
  builder.set_root_offset(root);
  return builder.build();
}

// Small, differing values let a test notice two fields read in each other's place. The block size,
// file size, root offset and version string are left alone; build() sets the root offset, and the
// file size if it is still 0.
void set_distinct_header_fields(DatHeader& header) {
  header.magic = 0x5442;
  header.dataset = 1;
  header.subset = 2;
  header.free_head = 3;
  header.free_tail = 4;
  header.free_count = 5;
  header.new_lru = 6;
  header.old_lru = 7;
  header.use_lru = 8;
  header.master_map_id = 9;
  header.engine_version = 10;
  header.game_version = 11;
  header.version_minor = 12;
}

}  // namespace vennick::dat::testing
