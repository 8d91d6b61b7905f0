// Entries that share a block chain, found from the directory alone.

#include "vennick/dat/chain_overlap.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "writer/archive_writer.hpp"

namespace vennick::dat {
namespace {

using testing::ArchiveBuilder;
using testing::ArchiveImage;
using testing::EntryField;
using testing::patterned_bytes;

constexpr std::uint32_t kFirst = 0x06000001;

struct OverlapCase {
  std::string name;
  /// Points entries of a 20-file archive (ids kFirst + 0..19, 5000 bytes
  /// each, in 1 KiB blocks) at other entries' chains.
  std::function<void(ArchiveImage&)> damage;
  std::vector<std::vector<std::uint32_t>> shared_starts;
  bool exceeds_archive;
};

void point_at(ArchiveImage& image, std::uint32_t id, std::uint32_t offset, std::uint32_t size) {
  image.patch_entry(id, EntryField::Offset, offset);
  image.patch_entry(id, EntryField::Size, size);
}

TEST(ChainOverlap, FindsEntriesThatShareAChain) {
  ArchiveBuilder builder;
  for (std::uint32_t i = 0; i < 20; ++i) builder.add_file(kFirst + i, patterned_bytes(5000, i));
  const ArchiveImage pristine = builder.build();
  const std::uint32_t first_chain = pristine.file(kFirst).entry.offset;
  const std::uint32_t first_second_block = pristine.file(kFirst).chain.blocks.at(1);

  const OverlapCase cases[] = {
      {"well formed", [](ArchiveImage&) {}, {}, false},
      {"two entries on one chain",
       [&](ArchiveImage& image) { point_at(image, kFirst + 7, first_chain, 5000); },
       {{kFirst, kFirst + 7}},
       false},
      // Empty files read nothing, wherever they point.
      {"empty files at one offset",
       [&](ArchiveImage& image) {
         point_at(image, kFirst + 3, first_chain, 0);
         point_at(image, kFirst + 4, first_chain, 0);
       },
       {},
       false},
      // Every entry on the first chain, each claiming far more than it holds:
      // reading them all would read the archive many times over.
      {"every entry on one chain",
       [&](ArchiveImage& image) {
         for (std::uint32_t i = 1; i < 20; ++i) point_at(image, kFirst + i, first_chain, 200'000);
       },
       {{kFirst,      kFirst + 1,  kFirst + 2,  kFirst + 3,  kFirst + 4,  kFirst + 5,  kFirst + 6,
         kFirst + 7,  kFirst + 8,  kFirst + 9,  kFirst + 10, kFirst + 11, kFirst + 12, kFirst + 13,
         kFirst + 14, kFirst + 15, kFirst + 16, kFirst + 17, kFirst + 18, kFirst + 19}},
       true},
      // Into the middle of a chain: no two starts agree, yet the sizes add
      // up to more than the archive.
      {"into the middle of a chain",
       [&](ArchiveImage& image) { point_at(image, kFirst + 9, first_second_block, 0x00FFFFFF); },
       {},
       true},
  };
  testing::TempDir dir;
  int written = 0;
  for (const OverlapCase& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveImage image = pristine;
    c.damage(image);
    const auto path = dir.file(fmt::format("archive-{}.dat", ++written));
    image.write(path);
    auto db = DatDatabase::open(path);
    ASSERT_TRUE(db.has_value()) << db.error();
    const ChainOverlap found = find_chain_overlap(*db);
    EXPECT_EQ(found.shared_starts, c.shared_starts);
    EXPECT_EQ(found.exceeds_archive(), c.exceeds_archive);
    EXPECT_EQ(found.any(), c.exceeds_archive || !c.shared_starts.empty());
    EXPECT_EQ(found.archive_size, db->archive_size());
  }
}

}  // namespace
}  // namespace vennick::dat
