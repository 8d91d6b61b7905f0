// Hostile archives and records: cycles, depth, chains out of range or in a
// loop, degenerate block sizes, huge sizes and counts, cut headers. Each case
// runs in a child process whose address space is capped a little above what
// it already uses (in builds without sanitizers), so a reservation sized by a
// corrupt count fails the case; and each must end in the error, with its kind
// and message, or in the value the format's rules give.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/address_space_limit.hpp"
#include "support/temp_dir.hpp"
#include "vennick/dat/database.hpp"
#include "vennick/dat/field_readers.hpp"
#include "vennick/dat/file_type/bad_data.hpp"
#include "vennick/dat/file_type/name_filter_table.hpp"
#include "vennick/dat/file_type/quality_filter.hpp"
#include "vennick/dat/file_type/render_texture.hpp"
#include "vennick/dat/file_type/taboo_table.hpp"
#include "vennick/dat/lrs.hpp"
#include "writer/archive_writer.hpp"
#include "writer/crafted_archives.hpp"
#include "writer/lrs_encoder.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat {
namespace {

using testing::ArchiveBuilder;
using testing::ArchiveImage;
using testing::EntryField;
using testing::HeaderField;
using testing::NodeLayout;

// ---- Outcomes, spelled out so that got and wanted compare as text -------------

std::string describe(const DatError& e) { return fmt::format("{}: {}", kind_name(e.kind()), e.message()); }

std::string describe(const Bytes& bytes) {
  std::uint64_t hash = 0xCBF29CE484222325u;  // FNV-1a
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3u;
  return fmt::format("{} bytes, hash {:016x}", bytes.size(), hash);
}

/// Opens the archive and fetches every file it lists, in id order.
std::string open_and_fetch_all(const std::filesystem::path& path) {
  auto db = DatDatabase::open(path);
  if (!db) return "open failed: " + describe(db.error());
  std::vector<std::uint32_t> ids;
  for (const auto& [id, entry] : db->files()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  std::string out = fmt::format("{} files", ids.size());
  for (std::uint32_t id : ids) {
    auto file = db->get_file(id);
    out += fmt::format("; 0x{:08X}: {}", id, file ? describe(*file) : describe(file.error()));
  }
  return out;
}

std::string open_failed(const DatError& e) { return "open failed: " + describe(e); }

/// What open_and_fetch_all gives for an archive listing these files.
std::string opened(std::vector<std::pair<std::uint32_t, std::variant<Bytes, DatError>>> files) {
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = fmt::format("{} files", files.size());
  for (const auto& [id, outcome] : files) {
    const auto* bytes = std::get_if<Bytes>(&outcome);
    out += fmt::format("; 0x{:08X}: {}", id, bytes ? describe(*bytes) : describe(std::get<DatError>(outcome)));
  }
  return out;
}

template <typename T>
std::string describe_parse(const std::expected<T, ReadError>& result) {
  return result ? std::string("parsed") : debug_string(result.error());
}

const DatError kUnexpectedEof = DatError::io(IoError::unexpected_eof());

DatError corrupt(std::string text) { return DatError::corruption(std::move(text)); }

DatError reached_twice(std::uint32_t offset) {
  return corrupt(fmt::format("directory node at offset 0x{:08X} is reached twice", offset));
}

DatError no_room(std::uint32_t block_size, std::uint32_t offset) {
  return corrupt(
      fmt::format("block size {} leaves no room for data in the chain at offset 0x{:08X}", block_size, offset));
}

DatError short_entry(std::string_view field) {
  return DatError::bin_read(ReadError::end_of_data().in_field(field, "DatFileEntry"));
}

// ---- Running a case in a capped child -----------------------------------------

/// A library call to make in the child, and the outcome it must have.
struct Hostile {
  std::function<std::string()> act;
  std::string expected;
  /// The address space the call may add to the child's: its memory bound.
  std::uint64_t headroom = testing::kAddressSpaceHeadroom;
  /// Whether `expected` is only how the outcome begins.
  bool expected_is_prefix = false;
};

/// A guard against a case that never ends, far above what any case needs; it
/// turns a hang into a failure instead of a stalled run, and times nothing.
constexpr rlim_t kCpuSecondsGuard = 60;

[[noreturn]] void run_capped(const Hostile& hostile) {
  const rlimit cpu{kCpuSecondsGuard, kCpuSecondsGuard};
  setrlimit(RLIMIT_CPU, &cpu);
  if (testing::kCanCapAddressSpace && !testing::cap_address_space(hostile.headroom)) {
    std::_Exit(testing::kCapNotSet);
  }
  try {
    const std::string got = hostile.act();
    if (got == hostile.expected || (hostile.expected_is_prefix && got.starts_with(hostile.expected))) std::_Exit(0);
    std::fprintf(stderr, "got:    %s\nwanted: %s\n", got.c_str(), hostile.expected.c_str());
    std::_Exit(testing::kOtherOutcome);
  } catch (const std::bad_alloc&) {
    std::fputs("allocation failed under the address-space cap\n", stderr);
    std::_Exit(testing::kAllocationFailed);
  }
}

struct HostileCase {
  std::string name;
  std::function<Hostile(const testing::TempDir&)> make;
};

class HostileTest : public ::testing::TestWithParam<HostileCase> {
 protected:
  testing::TempDir dir_;
};

std::string case_name(const ::testing::TestParamInfo<HostileCase>& param) { return param.param.name; }

TEST_P(HostileTest, EndsInTheDocumentedOutcome) {
  const Hostile hostile = GetParam().make(dir_);
  EXPECT_EXIT(run_capped(hostile), ::testing::ExitedWithCode(0), "");
}

// ---- Archive cases ---------------------------------------------------------------

/// A case that writes `image` and opens it, fetching every file.
HostileCase archive_case(std::string name, std::function<ArchiveImage()> image,
                         std::function<std::string(const ArchiveImage&)> expected) {
  return {name, [=](const testing::TempDir& dir) {
            const ArchiveImage built = image();
            const std::filesystem::path path = dir.file(name + ".dat");
            built.write(path);
            return Hostile{[path] { return open_and_fetch_all(path); }, expected(built)};
          }};
}

DatFileEntry stored(ArchiveBuilder& builder, std::uint32_t id) {
  return builder.store_file(id, testing::to_bytes(fmt::format("file {}", id)));
}

Bytes contents(std::uint32_t id) { return testing::to_bytes(fmt::format("file {}", id)); }

/// The error of a chain that comes back to a block it passed.
DatError comes_back(std::uint32_t chain, std::uint32_t block) {
  return corrupt(fmt::format("the chain at offset 0x{:08X} comes back to the block at 0x{:08X}", chain, block));
}

/// A root whose first child is the root itself, or a child pointing back up.
ArchiveImage cyclic_directory(bool through_child) {
  ArchiveBuilder builder;
  const DatFileEntry in_root = stored(builder, 1);
  const DatFileEntry in_child = stored(builder, 2);
  return testing::build_with_cyclic_directory(builder, in_root, in_child, through_child);
}

constexpr std::size_t kVeryDeep = 1000;

/// A straight line of nodes, each the only child of the one before.
ArchiveImage node_chain(std::size_t count) {
  ArchiveBuilder builder;
  std::vector<std::uint32_t> nodes;
  for (std::size_t i = 0; i < count; ++i) nodes.push_back(builder.reserve_node());
  for (std::size_t i = 0; i < count; ++i) {
    NodeLayout node;
    node.entries = {stored(builder, static_cast<std::uint32_t>(i + 1))};
    if (i + 1 < count) node.branches[0] = nodes[i + 1];
    builder.write_node(nodes[i], node);
  }
  builder.set_root_offset(nodes.front());
  return builder.build();
}

/// Files 1 to `count` holding "file <id>", 1024-byte blocks, automatic directory.
ArchiveImage plain_files(std::uint32_t count, std::uint32_t block_size = ArchiveBuilder::kDefaultBlockSize) {
  ArchiveBuilder builder;
  builder.header().block_size = block_size;
  for (std::uint32_t id = 1; id <= count; ++id) builder.add_file(id, contents(id));
  return builder.build();
}

/// Every file of plain_files(count) reads back, but `id` has `outcome`.
std::string plain_files_but(std::uint32_t count, std::uint32_t id, const std::variant<Bytes, DatError>& outcome) {
  std::vector<std::pair<std::uint32_t, std::variant<Bytes, DatError>>> files;
  for (std::uint32_t i = 1; i <= count; ++i) files.emplace_back(i, i == id ? outcome : contents(i));
  return opened(files);
}

/// Every file of plain_files(count) reads back.
std::string plain_files_read_back(std::uint32_t count) { return plain_files_but(count, 0, contents(0)); }

ArchiveImage three_files_with_entry_count(std::uint32_t count) {
  ArchiveImage image = plain_files(3);
  image.set_entry_count(image.header.root_offset, count);
  return image;
}

/// A file of `size` bytes whose first block's next word points at the block.
ArchiveImage looping_file(std::uint32_t block_size, std::uint32_t size) {
  ArchiveBuilder builder;
  builder.header().block_size = block_size;
  builder.add_file(1, testing::patterned_bytes(3 * (block_size - 4), 11));
  builder.add_file(2, testing::patterned_bytes(size, 12));  // room for the declared size below
  ArchiveImage image = builder.build();
  const std::uint32_t first = image.file(1).chain.first_block();
  image.set_next_block(first, first);
  image.patch_entry(1, EntryField::Size, size);
  return image;
}

std::string looping_file_outcome(const ArchiveImage& image, std::uint32_t size) {
  const std::uint32_t first = image.file(1).chain.first_block();
  return opened({{1, comes_back(first, first)}, {2, testing::patterned_bytes(size, 12)}});
}

/// A file of 5000 bytes in 256-byte blocks whose fourth block leads back to
/// its second: the chain goes round three blocks until its size is in.
ArchiveImage file_looping_back_three_blocks() {
  ArchiveBuilder builder;
  builder.header().block_size = 256;
  builder.add_file(1, testing::patterned_bytes(5000, 11));
  ArchiveImage image = builder.build();
  const auto& blocks = image.file(1).chain.blocks;
  image.set_next_block(blocks[3], blocks[1]);
  return image;
}

/// A root whose children are a leaf and the leaf's second block: read as a
/// node, that block gives the leaf's last bytes and what follows them.
ArchiveImage node_inside_another() {
  ArchiveBuilder builder;
  const std::uint32_t leaf = builder.add_node(NodeLayout{.entries = {stored(builder, 1)}});
  NodeLayout root;
  root.entries = {stored(builder, 2)};
  root.branches[0] = leaf;
  root.branches[1] = leaf + ArchiveBuilder::kDefaultBlockSize;
  builder.set_root_offset(builder.add_node(root));
  return builder.build();
}

/// The root node's first block points back at itself: the node's later bytes
/// are its first block again. Its three entries lie in the first block, so
/// the archive still opens.
ArchiveImage looping_root_node() {
  ArchiveImage image = plain_files(3);
  image.set_next_block(image.header.root_offset, image.header.root_offset);
  return image;
}

/// A header cut inside or at the start of `field`.
HostileCase cut_header(std::string field, HeaderField at, std::uint32_t into) {
  const std::uint64_t size = static_cast<std::uint64_t>(at) + into;
  return archive_case(
      fmt::format("HeaderCutAt{}", size),
      [size] {
        ArchiveImage image = plain_files(1);
        image.truncate(size);
        return image;
      },
      [field](const ArchiveImage&) {
        return open_failed(DatError::bin_read(ReadError::end_of_data().in_field(field, "DatHeader")));
      });
}

std::vector<HostileCase> archive_cases() {
  std::vector<HostileCase> cases = {
      archive_case(
          "NodeIsItsOwnChild", [] { return cyclic_directory(false); },
          [](const ArchiveImage& image) { return open_failed(reached_twice(image.header.root_offset)); }),
      archive_case(
          "NodePointsToItsParent", [] { return cyclic_directory(true); },
          [](const ArchiveImage& image) { return open_failed(reached_twice(image.header.root_offset)); }),
      archive_case(
          "VeryDeepDirectory", [] { return node_chain(kVeryDeep); },
          [](const ArchiveImage& image) {
            const std::uint32_t too_deep = image.nodes[DatDatabase::kMaxDirectoryDepth].offset;
            return open_failed(corrupt(fmt::format("directory deeper than {} levels at node offset 0x{:08X}",
                                                   DatDatabase::kMaxDirectoryDepth, too_deep)));
          }),
      archive_case(
          "NodeChainPointsPastTheEnd",
          [] {
            ArchiveImage image = plain_files(3);
            image.set_next_block(image.header.root_offset, 0xFFFFFFF0);
            return image;
          },
          [](const ArchiveImage&) { return open_failed(kUnexpectedEof); }),
      archive_case(
          "FileChainPointsPastTheEnd",
          [] {
            ArchiveBuilder builder;
            builder.add_file(1, testing::patterned_bytes(3000, 1));
            builder.add_file(2, contents(2));
            ArchiveImage image = builder.build();
            image.set_next_block(image.file(1).chain.blocks[1], 0xFFFFFFF0);
            return image;
          },
          [](const ArchiveImage&) {
            return opened({{1, kUnexpectedEof}, {2, contents(2)}});
          }),
      archive_case("NodeChainLoopsOnItself", looping_root_node,
                   [](const ArchiveImage& image) {
                     const std::uint32_t root = image.header.root_offset;
                     return open_failed(comes_back(root, root));
                   }),
      archive_case("FileChainLoopsBackThreeBlocks", file_looping_back_three_blocks,
                   [](const ArchiveImage& image) {
                     const auto& blocks = image.file(1).chain.blocks;
                     return opened({{1, comes_back(blocks[0], blocks[1])}});
                   }),
      archive_case(
          "NodeInsideAnother", node_inside_another,
          [](const ArchiveImage& image) {
            const std::uint32_t leaf = image.nodes.front().offset;
            const std::uint32_t inside = leaf + ArchiveBuilder::kDefaultBlockSize;
            return open_failed(corrupt(fmt::format(
                "directory nodes at offsets 0x{:08X} and 0x{:08X} share the bytes at 0x{:08X}", leaf, inside, inside)));
          }),
      archive_case(
          "FileChainLoopsOnItself", [] { return looping_file(256, 5000); },
          [](const ArchiveImage& image) { return looping_file_outcome(image, 5000); }),
      archive_case(
          "FileChainLoopsOnItselfInFiveByteBlocks", [] { return looping_file(5, 5000); },
          [](const ArchiveImage& image) { return looping_file_outcome(image, 5000); }),
      archive_case(
          "BlockSizeZero",
          [] {
            ArchiveImage image = plain_files(3);
            image.patch_header(HeaderField::BlockSize, 0);
            return image;
          },
          [](const ArchiveImage& image) { return open_failed(no_room(0, image.header.root_offset)); }),
      archive_case(
          "BlockSizeFour",
          [] {
            ArchiveImage image = plain_files(3);
            image.patch_header(HeaderField::BlockSize, 4);
            return image;
          },
          [](const ArchiveImage& image) { return open_failed(no_room(4, image.header.root_offset)); }),
      // Five-byte blocks carry one byte each: slow to follow, but valid.
      archive_case(
          "BlockSizeFive", [] { return plain_files(20, 5); },
          [](const ArchiveImage&) { return plain_files_read_back(20); }),
      archive_case(
          "RootAtTheTopOfTheOffsetRange",
          [] {
            ArchiveBuilder builder;
            builder.set_root_offset(0xFFFFFFFC);
            return builder.build();
          },
          [](const ArchiveImage&) { return open_failed(kUnexpectedEof); }),
      archive_case(
          "FileAndNextBlockAtTheTopOfTheOffsetRange",
          [] {
            ArchiveBuilder builder;
            builder.add_file(1, contents(1));
            builder.add_file(2, testing::patterned_bytes(3000, 2));
            builder.add_file(3, contents(3));
            ArchiveImage image = builder.build();
            image.patch_entry(1, EntryField::Offset, 0xFFFFFFFC);
            image.set_next_block(image.file(2).chain.first_block(), 0xFFFFFFFC);
            return image;
          },
          [](const ArchiveImage&) {
            return opened({{1, kUnexpectedEof}, {2, kUnexpectedEof}, {3, contents(3)}});
          }),
      archive_case(
          "EntrySizeOfFourGiB",
          [] {
            ArchiveImage image = plain_files(3);
            image.patch_entry(2, EntryField::Size, 0xFFFFFFFF);
            return image;
          },
          [](const ArchiveImage&) { return plain_files_but(3, 2, kUnexpectedEof); }),
      archive_case(
          "EntryCount62", [] { return three_files_with_entry_count(62); },
          [](const ArchiveImage&) { return open_failed(short_entry("bit_flags")); }),
      archive_case(
          "EntryCountOfFourBillion", [] { return three_files_with_entry_count(0xFFFFFFFF); },
          [](const ArchiveImage&) { return open_failed(short_entry("bit_flags")); }),
      // A declared size of 4 GiB over a few bytes: the stream decodes to what
      // its tokens give ("AB", then 17 copies of the last byte).
      archive_case(
          "CompressedEntryDeclaringFourGiB",
          [] {
            ArchiveBuilder builder;
            builder.add_file(1, testing::LrsStreamBuilder().literals("AB").back_reference(1, 17).compressed(0xFFFFFFFF),
                             {.bit_flags = 1});
            return builder.build();
          },
          [](const ArchiveImage&) {
            return opened({{1, testing::to_bytes("AB" + std::string(17, 'B'))}});
          }),
  };

  // Nodes that share their bytes: 100,000 leaves 45 bytes apart. Keeping
  // every node's entries would take about 200 MB for this 6.6 MB archive;
  // the walk stops once its nodes occupy more than the archive, within 8
  // times the archive and 64 MiB (the entries' reservation among them).
  cases.push_back({"NodesSharingTheirBytes", [](const testing::TempDir& dir) {
                     const std::filesystem::path path = dir.file("shared-nodes.dat");
                     const ArchiveImage image = testing::archive_of_shared_nodes(100'000);
                     image.write(path);
                     return Hostile{[path] { return open_and_fetch_all(path); },
                                    open_failed(corrupt("directory nodes at offsets ")),
                                    8 * image.bytes.size() + (std::uint64_t{64} << 20), true};
                   }});

  // A header cut at the start of each field, and inside the wide ones.
  const std::pair<const char*, HeaderField> fields[] = {
      {"magic", HeaderField::Magic},
      {"block_size", HeaderField::BlockSize},
      {"file_size", HeaderField::FileSize},
      {"dataset", HeaderField::Dataset},
      {"subset", HeaderField::Subset},
      {"free_head", HeaderField::FreeHead},
      {"free_tail", HeaderField::FreeTail},
      {"free_count", HeaderField::FreeCount},
      {"root_offset", HeaderField::RootOffset},
      {"new_lru", HeaderField::NewLru},
      {"old_lru", HeaderField::OldLru},
      {"use_lru", HeaderField::UseLru},
      {"master_map_id", HeaderField::MasterMapId},
      {"engine_version", HeaderField::EngineVersion},
      {"game_version", HeaderField::GameVersion},
      {"version_string", HeaderField::VersionString},
      {"version_minor", HeaderField::VersionMinor},
  };
  for (const auto& [field, at] : fields) cases.push_back(cut_header(field, at, 0));
  cases.push_back(cut_header("magic", HeaderField::Magic, 3));
  cases.push_back(cut_header("version_string", HeaderField::VersionString, 15));
  cases.push_back(cut_header("version_minor", HeaderField::VersionMinor, 3));
  cases.push_back(archive_case(
      "EmptyFile",
      [] {
        ArchiveImage image = plain_files(1);
        image.truncate(0);
        return image;
      },
      [](const ArchiveImage&) {
        return open_failed(DatError::bin_read(ReadError::end_of_data().in_field("magic", "DatHeader")));
      }));
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Archives, HostileTest, ::testing::ValuesIn(archive_cases()), case_name);

// ---- Record and field cases ---------------------------------------------------------

/// A case that parses `bytes` with `parse`, which must fail with `expected`.
template <typename Parse>
HostileCase parse_case(std::string name, Bytes bytes, Parse parse, const ReadError& expected) {
  return {std::move(name), [=](const testing::TempDir&) {
            return Hostile{[=] { return describe_parse(parse(ByteSpan(bytes))); }, debug_string(expected)};
          }};
}

template <typename Record>
HostileCase unpack_case(std::string name, Bytes bytes, const ReadError& expected) {
  return parse_case(
      std::move(name), std::move(bytes), [](ByteSpan b) { return Record::unpack(b); }, expected);
}

Bytes le32(std::uint32_t value) {
  Bytes out;
  testing::append_le_u32(out, value);
  return out;
}

constexpr std::uint32_t kTwoToThe31 = 0x80000000;
constexpr std::uint32_t kFourBillion = 0xFFFFFFFF;

const ReadError kEndOfData = ReadError::end_of_data();
const ReadError kTexturesEnd = ReadError::end_of_data().in_field("textures", "RenderTexture");

/// A RenderTexture whose count is `count`, followed by two ids.
Bytes render_texture_claiming(std::uint32_t count) {
  return testing::join({le32(0x15000001), le32(0), Bytes{7}, le32(count), le32(0x06000001), le32(0x06000002)});
}

/// A QualityFilter whose list number `list` (0 to 10) claims `count` values.
Bytes quality_filter_claiming(std::size_t list, std::uint32_t count) {
  QualityFilter q;
  q.id = 0x0E010001;
  Bytes bytes = testing::encode(q);
  // With every list empty the eleven counts lie back to back after the id.
  const std::size_t at = 4 + 4 * list;
  testing::append_le_u32(bytes, 0x01020304);  // a little data to miscount
  bytes[at] = static_cast<std::uint8_t>(count);
  bytes[at + 1] = static_cast<std::uint8_t>(count >> 8);
  bytes[at + 2] = static_cast<std::uint8_t>(count >> 16);
  bytes[at + 3] = static_cast<std::uint8_t>(count >> 24);
  return bytes;
}

/// A TabooTable with one entry whose pattern count is `count`.
Bytes taboo_table_claiming(std::uint32_t count) {
  Bytes bytes = testing::join({le32(0x0E00001E), Bytes{0, 1}, le32(1), le32(0), Bytes{0, 0}, le32(count)});
  testing::append_dotnet_string(bytes, "a");
  return bytes;
}

/// A NameFilterTable with one block whose letter-group count is `count`.
Bytes name_filter_table_claiming(std::uint32_t count) {
  Bytes bytes = testing::join(
      {le32(0x0E000020), Bytes{1, 0}, le32(1), le32(2), le32(3), le32(4), le32(5), Bytes{0}, le32(count)});
  testing::append_unicode_string(bytes, "th");
  return bytes;
}

/// A TabooTable whose one entry holds `empty` empty patterns (one byte each)
/// and claims one more: each would cost a std::string of 32 bytes.
Bytes taboo_table_of_empty_patterns_and_one_missing(std::uint32_t empty) {
  return testing::join(
      {le32(0x0E00001E), Bytes{0, 1}, le32(1), le32(0), Bytes{0, 0}, le32(empty + 1), Bytes(empty, 0)});
}

/// The same for a NameFilterTable's letter groups.
Bytes name_filter_table_of_empty_groups_and_one_missing(std::uint32_t empty) {
  return testing::join({le32(0x0E000020), Bytes{1, 0}, le32(1), le32(2), le32(3), le32(4), le32(5), Bytes{0},
                        le32(empty + 1), Bytes(empty, 0)});
}

/// Over the address-space headroom at 32 bytes of string per input byte.
constexpr std::uint32_t kManyEmptyStrings = 12u << 20;

std::vector<HostileCase> record_cases() {
  return {
      unpack_case<RenderTexture>("RenderTextureCount2To31", render_texture_claiming(kTwoToThe31), kTexturesEnd),
      unpack_case<RenderTexture>("RenderTextureCount2To32Minus1", render_texture_claiming(kFourBillion), kTexturesEnd),
      unpack_case<RenderTexture>("RenderTextureCount2To31Minus1", render_texture_claiming(kTwoToThe31 - 1),
                                 kTexturesEnd),
      unpack_case<QualityFilter>("QualityFilterFirstCount2To31", quality_filter_claiming(0, kTwoToThe31), kEndOfData),
      unpack_case<QualityFilter>("QualityFilterFirstCount2To32Minus1", quality_filter_claiming(0, kFourBillion),
                                 kEndOfData),
      unpack_case<QualityFilter>("QualityFilterLastCount2To32Minus1", quality_filter_claiming(10, kFourBillion),
                                 kEndOfData),
      unpack_case<TabooTable>("TabooTablePatternCount2To31", taboo_table_claiming(kTwoToThe31), kEndOfData),
      unpack_case<TabooTable>("TabooTablePatternCount2To32Minus1", taboo_table_claiming(kFourBillion), kEndOfData),
      unpack_case<NameFilterTable>("NameFilterTableGroupCount2To31", name_filter_table_claiming(kTwoToThe31),
                                   kEndOfData),
      unpack_case<NameFilterTable>("NameFilterTableGroupCount2To32Minus1", name_filter_table_claiming(kFourBillion),
                                   kEndOfData),
      // Lists that declare one element more than their bytes hold fail before
      // any memory goes to the elements that are there.
      unpack_case<TabooTable>("TabooTableManyEmptyPatternsThenTooFew",
                              taboo_table_of_empty_patterns_and_one_missing(kManyEmptyStrings), kEndOfData),
      unpack_case<NameFilterTable>("NameFilterTableManyEmptyGroupsThenTooFew",
                                   name_filter_table_of_empty_groups_and_one_missing(kManyEmptyStrings), kEndOfData),
      // The packed length holds at most 0x3FFFFFFF code units.
      unpack_case<NameFilterTable>("NameFilterTableStringOfMaxUnits",
                                   testing::join({le32(0x0E000020), Bytes{1, 0}, le32(1), le32(2), le32(3), le32(4),
                                                  le32(5), Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0x00}}),
                                   kEndOfData),
      // The count is 16 bits wide: 65535 is the most it can claim.
      unpack_case<BadData>("BadDataCountMax",
                           testing::join({le32(0x0E00001A), Bytes{0xFF, 0xFF, 0, 0}, le32(1), le32(1)}), kEndOfData),
      parse_case(
          "DotnetStringLength2To31", Bytes{0x80, 0x80, 0x80, 0x80, 0x08, 'a', 'b'},
          [](ByteSpan b) {
            Reader reader(b);
            return read_dotnet_string(reader);
          },
          kEndOfData),
      parse_case(
          "DotnetStringLength2To32Minus1", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'a', 'b'},
          [](ByteSpan b) {
            Reader reader(b);
            return read_dotnet_string(reader);
          },
          kEndOfData),
  };
}

INSTANTIATE_TEST_SUITE_P(Records, HostileTest, ::testing::ValuesIn(record_cases()), case_name);

// ---- LRS ----------------------------------------------------------------------------

/// decompress_lrs of a few bytes declaring 4 GiB gives what the tokens give.
HostileCase lrs_case(std::string name, Bytes input, Bytes expected) {
  return {std::move(name), [=](const testing::TempDir&) {
            return Hostile{[=] { return describe(decompress_lrs(input)); }, describe(expected)};
          }};
}

std::vector<HostileCase> lrs_cases() {
  return {
      lrs_case("LrsDeclaringFourGiBOverLiterals", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 'a', 'b', 'c'},
               testing::to_bytes("abc")),
      lrs_case(
          "LrsDeclaringFourGiBOverARun",
          testing::LrsStreamBuilder().literal('x').back_reference(1, 17).back_reference(1, 17).compressed(0xFFFFFFFF),
          Bytes(35, 'x')),
      lrs_case("LrsDeclaringFourGiBOverNothing", Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Bytes{}),
  };
}

INSTANTIATE_TEST_SUITE_P(Lrs, HostileTest, ::testing::ValuesIn(lrs_cases()), case_name);

}  // namespace
}  // namespace vennick::dat
