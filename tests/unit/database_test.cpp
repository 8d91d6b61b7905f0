// DatDatabase::open, the directory walk and read_file_data, on archives the
// test writer makes in a temporary directory.

#include "vennick/dat/database.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/address_space_limit.hpp"
#include "support/resident_memory.hpp"
#include "support/temp_dir.hpp"
#include "writer/archive_writer.hpp"

namespace vennick::dat {
namespace {

using testing::ArchiveBuilder;
using testing::ArchiveImage;
using testing::ChainLayout;
using testing::HeaderField;
using testing::NodeLayout;

constexpr std::uint32_t kPastAnyTestArchive = 0xFFFFFFF0;

/// Writes images into a fresh temporary directory and opens them.
class DatabaseFixture {
 protected:
  std::filesystem::path write(const ArchiveImage& image) {
    const std::filesystem::path path = dir_.file(fmt::format("archive-{}.dat", ++written_));
    image.write(path);
    return path;
  }
  std::expected<DatDatabase, DatError> open(const ArchiveImage& image) { return DatDatabase::open(write(image)); }

  testing::TempDir dir_;
  int written_ = 0;
};

/// An entry told apart from others with the same id by its timestamp.
DatFileEntry entry(ArchiveBuilder& builder, std::uint32_t id, std::uint32_t timestamp = 0) {
  return builder.store_file(id, testing::to_bytes(fmt::format("file {} {}", id, timestamp)), {.timestamp = timestamp});
}

NodeLayout leaf(std::vector<DatFileEntry> entries) {
  NodeLayout node;
  node.entries = std::move(entries);
  return node;
}

/// id -> timestamp of every entry in the map.
std::map<std::uint32_t, std::uint32_t> timestamps(const DatDatabase& db) {
  std::map<std::uint32_t, std::uint32_t> out;
  for (const auto& [id, e] : db.files()) {
    EXPECT_EQ(id, e.id);
    out[id] = e.timestamp;
  }
  return out;
}

/// A straight line of `count` nodes, each the only child of the one before,
/// each holding one entry (ids 1 to count).
ArchiveImage node_line(std::size_t count) {
  ArchiveBuilder builder;
  std::vector<std::uint32_t> nodes;
  for (std::size_t i = 0; i < count; ++i) nodes.push_back(builder.reserve_node());
  for (std::size_t i = 0; i < count; ++i) {
    NodeLayout node = leaf({entry(builder, static_cast<std::uint32_t>(i + 1))});
    if (i + 1 < count) node.branches[0] = nodes[i + 1];
    builder.write_node(nodes[i], node);
  }
  builder.set_root_offset(nodes.front());
  return builder.build();
}

// ---- Directory walk: archives that open -------------------------------------

struct WalkCase {
  std::string name;
  std::function<ArchiveImage()> make;
  std::map<std::uint32_t, std::uint32_t> expected;  ///< id -> timestamp
};

class DatabaseWalkTest : public DatabaseFixture, public ::testing::TestWithParam<WalkCase> {};

TEST_P(DatabaseWalkTest, MapHoldsTheEntriesTheWalkReaches) {
  auto db = open(GetParam().make());
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());
  EXPECT_EQ(timestamps(*db), GetParam().expected);
}

const WalkCase kWalkCases[] = {
    {"RootOffsetZero",
     [] {
       ArchiveBuilder builder;
       builder.store_file(1, testing::to_bytes("not listed"));
       return builder.build();
     },
     {}},
    {"HeaderOfZeros",
     [] {
       ArchiveBuilder builder;
       builder.header().block_size = 0;
       ArchiveImage image = builder.build();
       image.patch_header(HeaderField::FileSize, 0);
       return image;
     },
     {}},
    {"EmptyRootNode",
     [] {
       ArchiveBuilder builder;
       builder.set_root_offset(builder.add_node({}));
       return builder.build();
     },
     {}},
    {"LeafIgnoresItsOtherSlots",
     [] {
       ArchiveBuilder builder;
       NodeLayout root = leaf({entry(builder, 1)});
       root.branches[1] = builder.add_node(leaf({entry(builder, 2)}));
       root.branches[2] = kPastAnyTestArchive;
       builder.set_root_offset(builder.add_node(root));
       return builder.build();
     },
     {{1, 0}}},
    {"NonLeafVisitsSlotsUpToItsEntryCount",
     [] {
       ArchiveBuilder builder;
       NodeLayout root = leaf({entry(builder, 1), entry(builder, 2)});
       root.branches[0] = builder.add_node(leaf({entry(builder, 10)}));
       root.branches[1] = 0;  // skipped
       root.branches[2] = builder.add_node(leaf({entry(builder, 12)}));
       root.branches[3] = builder.add_node(leaf({entry(builder, 13)}));
       root.branches[4] = kPastAnyTestArchive;
       builder.set_root_offset(builder.add_node(root));
       return builder.build();
     },
     {{1, 0}, {2, 0}, {10, 0}, {12, 0}}},
    {"NoEntriesVisitsSlotZeroOnly",
     [] {
       ArchiveBuilder builder;
       NodeLayout root;
       root.branches[0] = builder.add_node(leaf({entry(builder, 3)}));
       root.branches[1] = builder.add_node(leaf({entry(builder, 4)}));
       builder.set_root_offset(builder.add_node(root));
       return builder.build();
     },
     {{3, 0}}},
    {"DuplicateInOneNodeLastWins",
     [] {
       ArchiveBuilder builder;
       builder.set_root_offset(builder.add_node(leaf({entry(builder, 5, 1), entry(builder, 5, 2)})));
       return builder.build();
     },
     {{5, 2}}},
    {"DuplicateInAChildWinsOverItsParent",
     [] {
       ArchiveBuilder builder;
       NodeLayout root = leaf({entry(builder, 7, 9)});
       root.branches[0] = builder.add_node(leaf({entry(builder, 7, 8)}));
       builder.set_root_offset(builder.add_node(root));
       return builder.build();
     },
     {{7, 8}}},
    // Pre-order: root, A, A's child G, then B; B's entry is met last.
    {"DuplicateLastInPreOrderWins",
     [] {
       ArchiveBuilder builder;
       NodeLayout a = leaf({entry(builder, 5, 1)});
       a.branches[0] = builder.add_node(leaf({entry(builder, 5, 3)}));
       NodeLayout root = leaf({entry(builder, 1)});
       root.branches[0] = builder.add_node(a);
       root.branches[1] = builder.add_node(leaf({entry(builder, 5, 2)}));
       builder.set_root_offset(builder.add_node(root));
       return builder.build();
     },
     {{1, 0}, {5, 2}}},
    {"NodesStoredAsFragmentedChains",
     [] {
       ArchiveBuilder builder;
       builder.header().block_size = 200;
       NodeLayout root = leaf({entry(builder, 1)});
       root.branches[0] = builder.add_node(leaf({entry(builder, 2)}), ChainLayout::Fragmented);
       root.branches[1] = builder.add_node(leaf({entry(builder, 3)}), ChainLayout::EndsEarly);
       builder.set_root_offset(builder.add_node(root, ChainLayout::Fragmented));
       return builder.build();
     },
     {{1, 0}, {2, 0}, {3, 0}}},
    // Chains of one block never use the block size, so even 4 reads them.
    {"BlockSizeFourWithSingleBlockNodes",
     [] {
       ArchiveBuilder builder;
       builder.header().block_size = 2048;
       builder.add_file(1, testing::to_bytes("one"));
       ArchiveImage image = builder.build();
       image.patch_header(HeaderField::BlockSize, 4);
       return image;
     },
     {{1, 0}}},
    {"DeepestAllowedDirectory", [] { return node_line(DatDatabase::kMaxDirectoryDepth); },
     [] {
       std::map<std::uint32_t, std::uint32_t> ids;
       for (std::uint32_t id = 1; id <= DatDatabase::kMaxDirectoryDepth; ++id) ids[id] = 0;
       return ids;
     }()},
};

INSTANTIATE_TEST_SUITE_P(DatabaseCases, DatabaseWalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const auto& param_info) { return param_info.param.name; });

struct TreeCase {
  std::size_t files;
  std::uint32_t max_entries;
  std::uint32_t block_size;
};

class DatabaseTreeTest : public DatabaseFixture, public ::testing::TestWithParam<TreeCase> {};

TEST_P(DatabaseTreeTest, OpensEveryEntryOfAnAutomaticDirectory) {
  const TreeCase c = GetParam();
  ArchiveBuilder builder;
  builder.header().block_size = c.block_size;
  builder.header().magic = 0xDEADBEEF;
  builder.header().version_string = {'x', 0, 'y'};
  builder.set_max_entries_per_node(c.max_entries);
  for (std::size_t i = 0; i < c.files; ++i) {
    builder.add_file(static_cast<std::uint32_t>(0x0E010000 + 3 * i), {},
                     {.bit_flags = static_cast<std::uint32_t>(i % 4), .timestamp = static_cast<std::uint32_t>(i)});
  }
  const ArchiveImage image = builder.build();
  auto db = open(image);
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());
  EXPECT_EQ(db->header(), image.header);
  EXPECT_EQ(db->archive_size(), image.bytes.size());
  ASSERT_EQ(db->files().size(), c.files);
  for (const testing::FilePlacement& f : image.files) EXPECT_EQ(db->files().at(f.entry.id), f.entry);
}

INSTANTIATE_TEST_SUITE_P(DatabaseShapes, DatabaseTreeTest,
                         ::testing::Values(TreeCase{1, 61, 1024}, TreeCase{61, 61, 1024}, TreeCase{62, 61, 1024},
                                           TreeCase{5000, 61, 1024}, TreeCase{500, 2, 1024}, TreeCase{300, 5, 64},
                                           TreeCase{100, 61, 1716 + 4}));

// ---- Open: failures ------------------------------------------------------------

struct OpenErrorCase {
  std::string name;
  std::function<ArchiveImage()> make;
  DatError::Kind kind;
  /// The whole error when it is fixed; for Corruption, text the message must hold.
  std::optional<DatError> exact;
  std::string text;
};

class DatabaseOpenErrorTest : public DatabaseFixture, public ::testing::TestWithParam<OpenErrorCase> {};

TEST_P(DatabaseOpenErrorTest, OpenFailsWithTheError) {
  const OpenErrorCase& c = GetParam();
  auto db = open(c.make());
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind(), c.kind) << debug_string(db.error());
  if (c.exact) {
    EXPECT_EQ(db.error(), *c.exact);
  }
  if (!c.text.empty()) {
    ASSERT_NE(db.error().text(), nullptr);
    EXPECT_NE(db.error().text()->find(c.text), std::string::npos) << *db.error().text();
  }
}

const DatError kEndOfFile = DatError::io(IoError::unexpected_eof());

DatError entry_field_error(std::string_view field) {
  return DatError::bin_read(ReadError::end_of_data().in_field(field, "DatFileEntry"));
}

std::string hex(std::uint32_t offset) { return fmt::format("0x{:08X}", offset); }

/// A root whose only child is the root itself, or a child that points back.
ArchiveImage cycle(bool through_child) {
  ArchiveBuilder builder;
  const DatFileEntry in_root = entry(builder, 1);
  const DatFileEntry in_child = entry(builder, 2);
  return testing::build_with_cyclic_directory(builder, in_root, in_child, through_child);
}

ArchiveImage with_entry_count(std::uint32_t count) {
  ArchiveBuilder builder;
  NodeLayout root;
  for (std::uint32_t id = 1; id <= DatDatabase::kEntrySlots; ++id) root.entries.push_back(entry(builder, id));
  root.entry_count = count;
  builder.set_root_offset(builder.add_node(root));
  return builder.build();
}

/// An automatic directory of 200 files, to be damaged.
ArchiveImage two_level_directory() {
  ArchiveBuilder builder;
  for (std::uint32_t id = 1; id <= 200; ++id) builder.add_file(id, testing::to_bytes("x"));
  return builder.build();
}

const OpenErrorCase kOpenErrorCases[] = {
    {"EntryCount62", [] { return with_entry_count(62); }, DatError::Kind::BinRead, entry_field_error("bit_flags"), ""},
    {"EntryCountHuge", [] { return with_entry_count(0xFFFFFFFF); }, DatError::Kind::BinRead,
     entry_field_error("bit_flags"), ""},
    {"RootPastTheEnd",
     [] {
       ArchiveBuilder builder;
       builder.set_root_offset(kPastAnyTestArchive);
       return builder.build();
     },
     DatError::Kind::Io, kEndOfFile, ""},
    // The data of a block at 0xFFFFFFFC starts beyond 32 bits.
    {"RootAtTheTopOfTheOffsetRange",
     [] {
       ArchiveBuilder builder;
       builder.set_root_offset(0xFFFFFFFC);
       return builder.build();
     },
     DatError::Kind::Io, kEndOfFile, ""},
    {"RootNodeCutShort",
     [] {
       ArchiveImage image = two_level_directory();
       image.truncate(image.node(image.header.root_offset).chain.first_block() + 1000);
       return image;
     },
     DatError::Kind::Io, kEndOfFile, ""},
    {"NodeChainPointsPastTheEnd",
     [] {
       ArchiveImage image = two_level_directory();
       image.set_next_block(image.header.root_offset, kPastAnyTestArchive);
       return image;
     },
     DatError::Kind::Io, kEndOfFile, ""},
    {"ChildPastTheEnd",
     [] {
       ArchiveImage image = two_level_directory();
       image.set_branch(image.header.root_offset, 1, kPastAnyTestArchive);
       return image;
     },
     DatError::Kind::Io, kEndOfFile, ""},
    {"NodeIsItsOwnChild", [] { return cycle(false); }, DatError::Kind::Corruption, std::nullopt, ""},
    {"ChildPointsBackToTheRoot", [] { return cycle(true); }, DatError::Kind::Corruption, std::nullopt, ""},
    {"ChildReachedTwice",
     [] {
       ArchiveBuilder builder;
       NodeLayout root = leaf({entry(builder, 1)});
       root.branches[0] = root.branches[1] = builder.add_node(leaf({entry(builder, 2)}));
       builder.set_root_offset(builder.add_node(root));
       return builder.build();
     },
     DatError::Kind::Corruption, std::nullopt, ""},
    {"DeeperThanAnyRealDirectory", [] { return node_line(DatDatabase::kMaxDirectoryDepth + 1); },
     DatError::Kind::Corruption, std::nullopt, ""},
    {"BlockSizeFourWithMultiBlockNodes",
     [] {
       ArchiveImage image = two_level_directory();
       image.patch_header(HeaderField::BlockSize, 4);
       return image;
     },
     DatError::Kind::Corruption, std::nullopt, ""},
    {"BlockSizeZeroWithMultiBlockNodes",
     [] {
       ArchiveImage image = two_level_directory();
       image.patch_header(HeaderField::BlockSize, 0);
       return image;
     },
     DatError::Kind::Corruption, std::nullopt, ""},
    {"BlockSizeThreeWithMultiBlockNodes",
     [] {
       ArchiveImage image = two_level_directory();
       image.patch_header(HeaderField::BlockSize, 3);
       return image;
     },
     DatError::Kind::Corruption, std::nullopt, ""},
};

INSTANTIATE_TEST_SUITE_P(DatabaseCases, DatabaseOpenErrorTest, ::testing::ValuesIn(kOpenErrorCases),
                         [](const auto& param_info) { return param_info.param.name; });

class DatabaseOpenTest : public DatabaseFixture, public ::testing::Test {};

// A corruption message says where: the offset of the node met again.
TEST_F(DatabaseOpenTest, CycleErrorNamesTheNodeOffset) {
  const ArchiveImage image = cycle(true);
  auto db = open(image);
  ASSERT_FALSE(db.has_value());
  ASSERT_EQ(db.error().kind(), DatError::Kind::Corruption) << debug_string(db.error());
  EXPECT_NE(db.error().text()->find(hex(image.header.root_offset)), std::string::npos) << debug_string(db.error());
}

/// Opens `path` under a capped address space; exits 0 when it opened with
/// one file.
[[noreturn]] void open_with_capped_memory(const std::filesystem::path& path) {
  if (!testing::cap_address_space(std::uint64_t{64} << 20)) std::_Exit(testing::kCapNotSet);
  try {
    const auto db = DatDatabase::open(path);
    std::_Exit(db && db->files().size() == 1 ? 0 : testing::kOtherOutcome);
  } catch (const std::bad_alloc&) {
    std::_Exit(testing::kAllocationFailed);
  }
}

// Room for the directory is asked for by the archive's size, before the walk
// has met a single entry. An archive far larger than its directory (a sparse
// 4 GiB one here) keeps resident only what its one entry needs once open,
// and opens as well where the address space cannot spare that room.
TEST_F(DatabaseOpenTest, AnArchiveFarLargerThanItsDirectoryKeepsLittleResident) {
  if (!testing::kCanCapAddressSpace) GTEST_SKIP() << "sanitizers reserve their own address space";
  ArchiveBuilder builder;
  builder.add_file(0x06000001, testing::patterned_bytes(100, 1));
  const std::filesystem::path path = write(builder.build());
  std::filesystem::resize_file(path, std::uint64_t{4} << 30);

  const auto before = testing::resident_bytes();
  const auto db = DatDatabase::open(path);
  const auto after = testing::resident_bytes();
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());
  EXPECT_EQ(db->files().size(), 1u);
  if (before && after) {
    EXPECT_LT(*after, *before + (std::uint64_t{1} << 20)) << *after - *before << " bytes";
  }

  EXPECT_EXIT(open_with_capped_memory(path), ::testing::ExitedWithCode(0), "");
}

// Ids that a multiplicative hash (the id times the golden-ratio constant, top
// 17 bits) sends to the first 1024 of 131072 slots: an open-addressing index
// with linear probing would pack all 100,000 into one run, about 5e9 probes
// to build and tens of thousands per lookup. The map gives its index up once
// the inserts pass a few probes an entry and searches its sorted entries
// instead, log2(n) steps: every id is found and its neighbours are not, at
// the pace of any other archive (bench/run prints the open of such ids
// beside ordinary ones: open_colliding_vs_ordinary_ids).
TEST_F(DatabaseOpenTest, IdsChosenToCollideAreFoundAndTheirNeighboursAreNot) {
  constexpr std::size_t kCount = 100'000;
  constexpr std::uint32_t kSmallBlocks = 64;
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 2; ids.size() < kCount; ++id) {
    if ((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> 47 < 1024) ids.push_back(id);
  }
  ArchiveBuilder builder;
  builder.header().block_size = kSmallBlocks;
  builder.reserve(kCount * kSmallBlocks + kCount / 30 * DatDatabase::kNodeSize);
  const Bytes data = testing::patterned_bytes(4, 1);
  for (const std::uint32_t id : ids) builder.add_file(id, data);
  const auto db = open(builder.build());
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());
  ASSERT_EQ(db->files().size(), kCount);
  std::size_t missing = 0;
  std::size_t strays = 0;
  for (const std::uint32_t id : ids) {
    const auto found = db->files().find(id);
    if (found == db->files().end() || found->first != id) ++missing;
    if (db->files().contains(id + 1) || db->files().contains(id - 1)) ++strays;
  }
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(strays, 0u);
}

TEST_F(DatabaseOpenTest, MissingFileIsAPathErrorWithTheGivenPath) {
  const std::filesystem::path path = dir_.file("no-such.dat");
  auto db = DatDatabase::open(path);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error(), DatError::path_error(path, IoError::from_errno(ENOENT)));
}

// Only a regular file is an archive: a FIFO must not block the open, and a
// device or a directory must not read as an empty or unreadable archive.
TEST_F(DatabaseOpenTest, AnythingButARegularFileIsAPathError) {
  const std::filesystem::path fifo = dir_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::filesystem::path path;
    IoError expected;
  } cases[] = {
      {fifo, IoError{IoError::Kind::Os, EINVAL, "not a regular file (it is a FIFO)"}},
      {"/dev/zero", IoError{IoError::Kind::Os, EINVAL, "not a regular file (it is a character device)"}},
      {dir_.path(), IoError::from_errno(EISDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto db = DatDatabase::open(c.path);
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error(), DatError::path_error(c.path, c.expected));
  }
}

struct ShortHeaderCase {
  std::size_t file_size;
  std::string_view field;
};

class DatabaseShortHeaderTest : public DatabaseFixture, public ::testing::TestWithParam<ShortHeaderCase> {};

TEST_P(DatabaseShortHeaderTest, NamesTheFirstFieldThatDoesNotFit) {
  ArchiveBuilder builder;
  ArchiveImage image = builder.build();
  image.truncate(GetParam().file_size);
  auto db = open(image);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error(), DatError::bin_read(ReadError::end_of_data().in_field(GetParam().field, "DatHeader")));
}

INSTANTIATE_TEST_SUITE_P(DatabaseSizes, DatabaseShortHeaderTest,
                         ::testing::Values(ShortHeaderCase{0, "magic"}, ShortHeaderCase{320, "magic"},
                                           ShortHeaderCase{323, "magic"}, ShortHeaderCase{324, "block_size"},
                                           ShortHeaderCase{355, "root_offset"}, ShortHeaderCase{380, "version_string"},
                                           ShortHeaderCase{395, "version_string"},
                                           ShortHeaderCase{396, "version_minor"},
                                           ShortHeaderCase{399, "version_minor"}));

// ---- read_file_data ----------------------------------------------------------

/// An archive with one chain to read directly, between two other chains.
class DatabaseReadTest : public DatabaseFixture, public ::testing::Test {
 public:
  static constexpr std::uint32_t kBlockSize = 256;
  static constexpr std::uint32_t kData = kBlockSize - 4;

 protected:
  using Damage = std::function<void(ArchiveImage&, const testing::ChainPlacement&)>;

  /// Stores `data` as a chain in a fresh archive, lets `damage` change the
  /// image, and opens it.
  testing::ChainPlacement store(const Bytes& data, ChainLayout layout = ChainLayout::Contiguous,
                                const Damage& damage = {}) {
    ArchiveBuilder builder;
    builder.header().block_size = kBlockSize;
    builder.store_chain(testing::patterned_bytes(1000, 99));
    testing::ChainPlacement chain = builder.store_chain(data, layout);
    builder.store_chain(testing::patterned_bytes(1000, 98));  // the archive ends 4 blocks after the chain
    image_ = builder.build();
    if (damage) damage(image_, chain);
    auto db = open(image_);
    if (!db) throw std::runtime_error(db.error().message());
    db_.emplace(std::move(*db));
    return chain;
  }

  ArchiveImage image_;
  std::optional<DatDatabase> db_;
};

TEST_F(DatabaseReadTest, EveryLayoutGivesTheStoredBytes) {
  for (ChainLayout layout : {ChainLayout::Contiguous, ChainLayout::Fragmented, ChainLayout::EndsEarly}) {
    for (std::uint32_t size : {1u, kData, kData + 1, 10 * kData + 17}) {
      const Bytes data = testing::patterned_bytes(size, size);
      const auto chain = store(data, layout);
      EXPECT_EQ(db_->read_file_data(chain.first_block(), chain.size), data)
          << "layout " << static_cast<int>(layout) << ", size " << size;
    }
  }
}

// Reading exactly one block's data needs no next-block word: with the word
// pointing past the end, the read still succeeds, and one byte more fails.
TEST_F(DatabaseReadTest, StopsWithoutReadingTheNextWordWhenTheBytesAreUsedUp) {
  const Bytes data = testing::patterned_bytes(3 * kData);
  const auto chain = store(data, ChainLayout::Contiguous, [](ArchiveImage& image, const auto& placed) {
    image.set_next_block(placed.blocks[1], kPastAnyTestArchive);
  });
  EXPECT_EQ(db_->read_file_data(chain.blocks[1], kData), Bytes(data.begin() + kData, data.begin() + 2 * kData));
  EXPECT_EQ(db_->read_file_data(chain.blocks[1], kData + 1), std::unexpected(kEndOfFile));
  EXPECT_EQ(db_->read_file_data(chain.first_block(), 2 * kData), Bytes(data.begin(), data.begin() + 2 * kData));
}

// A last block supplies everything that is left, straight from the bytes that
// follow its next word, past the block's own end.
TEST_F(DatabaseReadTest, LastBlockSuppliesAllRemainingBytesContiguously) {
  const Bytes data = testing::patterned_bytes(3 * kData);
  const auto chain = store(data, ChainLayout::Contiguous,
                           [](ArchiveImage& image, const auto& placed) { image.set_next_block(placed.blocks[0], 0); });
  const auto begin = image_.bytes.begin() + chain.first_block() + 4;
  const Bytes expected(begin, begin + 3 * kData);
  EXPECT_NE(expected, data);  // the other blocks' next words are in the way
  EXPECT_EQ(db_->read_file_data(chain.first_block(), 3 * kData), expected);
}

TEST_F(DatabaseReadTest, SizeZeroReadsNothing) {
  store(testing::to_bytes("x"));
  EXPECT_EQ(db_->read_file_data(kPastAnyTestArchive, 0), Bytes{});
  EXPECT_EQ(db_->read_file_data(0, 0), Bytes{});
}

// A chain that loops back to its own block would go round until its size
// is in: it is damage.
TEST_F(DatabaseReadTest, ChainLoopingToItselfIsCorruption) {
  const Bytes data = testing::patterned_bytes(kData);
  const auto chain = store(data, ChainLayout::Contiguous, [](ArchiveImage& image, const auto& placed) {
    image.set_next_block(placed.first_block(), placed.first_block());
  });
  const auto read = db_->read_file_data(chain.first_block(), 5 * kData);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), DatError::Kind::Corruption);
  EXPECT_EQ(read.error().message(),
            DatError::corruption(
                fmt::format("the chain at offset 0x{0:08X} comes back to the block at 0x{0:08X}", chain.first_block()))
                .message());
}

struct ReadErrorCase {
  std::string name;
  std::optional<std::uint32_t> header_block_size;
  std::optional<std::uint32_t> first_next_word;  ///< written into the chain's first block
  std::optional<std::uint32_t> offset;           ///< read here instead of at the chain
  std::uint32_t size;
  DatError::Kind kind;
};

class DatabaseReadErrorTest : public DatabaseReadTest, public ::testing::WithParamInterface<ReadErrorCase> {};

TEST_P(DatabaseReadErrorTest, ReadFailsWithTheError) {
  const ReadErrorCase& c = GetParam();
  const auto chain = store(testing::patterned_bytes(3 * kData), ChainLayout::Contiguous,
                           [&c](ArchiveImage& image, const auto& placed) {
                             if (c.header_block_size) image.patch_header(HeaderField::BlockSize, *c.header_block_size);
                             if (c.first_next_word) image.set_next_block(placed.first_block(), *c.first_next_word);
                           });
  auto result = db_->read_file_data(c.offset.value_or(chain.first_block()), c.size);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), c.kind) << debug_string(result.error());
  if (c.kind == DatError::Kind::Io) {
    EXPECT_EQ(result.error(), kEndOfFile);
  }
}

constexpr std::uint32_t kChainSize = 3 * DatabaseReadTest::kData;

INSTANTIATE_TEST_SUITE_P(
    DatabaseCases, DatabaseReadErrorTest,
    ::testing::Values(
        ReadErrorCase{"NextBlockPastTheEnd", {}, kPastAnyTestArchive, {}, kChainSize, DatError::Kind::Io},
        ReadErrorCase{"NextBlockAtTheTopOfTheOffsetRange", {}, 0xFFFFFFFC, {}, kChainSize, DatError::Kind::Io},
        ReadErrorCase{"FirstBlockPastTheEnd", {}, {}, kPastAnyTestArchive, 10, DatError::Kind::Io},
        ReadErrorCase{"FirstBlockAtTheTopOfTheOffsetRange", {}, {}, 0xFFFFFFFC, 10, DatError::Kind::Io},
        // The archive ends 4 blocks after the chain: its last block's data runs out.
        ReadErrorCase{
            "LastBlockRunsPastTheEnd", {}, {}, {}, kChainSize + 5 * DatabaseReadTest::kBlockSize, DatError::Kind::Io},
        ReadErrorCase{"SizeLargerThanTheArchive", {}, {}, {}, 0xFFFFFFFF, DatError::Kind::Io},
        ReadErrorCase{"BlockSizeFour", 4, {}, {}, kChainSize, DatError::Kind::Corruption},
        ReadErrorCase{"BlockSizeThree", 3, {}, {}, kChainSize, DatError::Kind::Corruption},
        ReadErrorCase{"BlockSizeZero", 0, {}, {}, kChainSize, DatError::Kind::Corruption}),
    [](const auto& param_info) { return param_info.param.name; });

/// Reads under a capped address space; exits 0 when the read ended in Io.
[[noreturn]] void read_with_capped_memory(const DatDatabase& db, std::uint32_t offset, std::uint32_t size) {
  if (!testing::cap_address_space(testing::kAddressSpaceHeadroom)) std::_Exit(testing::kCapNotSet);
  try {
    auto result = db.read_file_data(offset, size);
    std::_Exit(!result && result.error().kind() == DatError::Kind::Io ? 0 : testing::kOtherOutcome);
  } catch (const std::bad_alloc&) {
    std::_Exit(testing::kAllocationFailed);
  }
}

// A size of 4 GiB on a small archive is refused before the buffer is allocated.
TEST_F(DatabaseReadTest, SizeLargerThanTheArchiveIsRefusedBeforeAllocating) {
  if (!testing::kCanCapAddressSpace) GTEST_SKIP() << "sanitizers reserve their own address space";
  const auto chain = store(testing::patterned_bytes(100));
  EXPECT_EXIT(read_with_capped_memory(*db_, chain.first_block(), 0xFFFFFFF0), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vennick::dat
