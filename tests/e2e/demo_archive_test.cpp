// The demo archive: the tool writes it, the coverage check passes on it, and
// it has the traits of a real archive that the quick start promises.

#include "writer/demo_archive.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "check_process.hpp"
#include "support/temp_dir.hpp"
#include "vennick/dat/database.hpp"
#include "vennick/dat/error.hpp"

namespace vennick::dat::e2e {
namespace {

using vennick::dat::testing::ArchiveImage;
using vennick::dat::testing::ChainLayout;
using vennick::dat::testing::DemoOptions;
using vennick::dat::testing::make_demo_archive;
using vennick::dat::testing::TempDir;

/// Small enough to build in a moment under sanitizers, large enough for a
/// directory of two levels and every kind of file.
DemoOptions small_demo() {
  DemoOptions options;
  options.file_count = 2000;
  // 3 << 20 is 3,145,728 bytes, or 3 MiB, the size the tool is given below as "--mib 3".
  options.content_bytes = std::uint64_t{3} << 20;
  return options;
}

TEST(CoverageCheckDemo, ToolWritesAnArchiveOnWhichTheCheckPasses) {
  TempDir dir;
  const std::string path = dir.file("demo.dat").string();
  // The arguments mirror small_demo, so the tool is tried at the same size as the in-process
  // tests.
  const ProcessResult made =
      run_process(VENNICK_DEMO_ARCHIVE_EXECUTABLE, {path, "--files", "2000", "--mib", "3"}, {std::nullopt});
  ASSERT_TRUE(made.exited);
  ASSERT_EQ(made.exit_status, 0) << made.err;
  EXPECT_EQ(made.out, "");
  EXPECT_EQ(made.err, "");

  const ProcessResult run = run_check({path});
  ASSERT_TRUE(run.exited) << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.out;
  const std::vector<std::string> lines = split_lines(run.err);
  // Five section lines, a blank line, the banner, the table header and five rows make 13. The
  // fixed indexes below rely on this count, so it is an ASSERT.
  ASSERT_EQ(lines.size(), 13u) << run.err;
  // Patterns instead of exact lines, because the counts and samples depend on the generated
  // content. They stand in section order, so pattern i belongs to line i.
  const std::regex section_lines[] = {
      std::regex(R"(RenderTexture: \d+ record\(s\); sample 0x15[0-9A-F]{6} -> [1-4] texture ref\(s\), .*)"),
      std::regex(R"(QualityFilter: \d+ record\(s\); sample 0x0E01[0-9A-F]{4} -> int=\d+, .*)"),
      std::regex(R"(TabooTable: present; 0x0E00001E -> \d+ entries, sample first pattern = Some\(".+"\))"),
      std::regex(R"(NameFilterTable: present; 0x0E000020 -> 1 language\(s\) .*)"),
      std::regex(R"(BadData: present; 0x0E00001A -> \d+ bad-WCID entries \(all value=1\))"),
  };
  for (std::size_t i = 0; i < std::size(section_lines); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], section_lines[i])) << lines[i];
  }
  const std::regex present_row(R"(  \S+ +true     0x[0-9A-F]{8}   true)");
  for (std::size_t i = 8; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], present_row)) << lines[i];
}

TEST(CoverageCheckDemo, ToolRefusesBadArguments) {
  // In order: no path, an option without its value, a value that is not a number, two paths, and
  // an unknown option.
  const std::vector<std::string> bad[] = {
      {}, {"--files"}, {"out.dat", "--files", "x"}, {"a.dat", "b.dat"}, {"out.dat", "--bogus"}};
  for (const auto& args : bad) {
    const ProcessResult run = run_process(VENNICK_DEMO_ARCHIVE_EXECUTABLE, args, {std::nullopt});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_TRUE(run.err.starts_with("usage: vennick_demo_archive PATH")) << run.err;
  }
}

TEST(CoverageCheckDemo, SameOptionsGiveTheSameBytes) {
  const DemoOptions options = small_demo();
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would try to print the byte contents on a
  // mismatch.
  EXPECT_TRUE(make_demo_archive(options).bytes == make_demo_archive(options).bytes);
  DemoOptions other = options;
  // Only the seed differs, so a difference in the bytes shows that the seed is really used.
  other.seed += 1;
  EXPECT_FALSE(make_demo_archive(options).bytes == make_demo_archive(other).bytes);
}

TEST(CoverageCheckDemo, LooksLikeARealArchive) {
  const ArchiveImage image = make_demo_archive(small_demo());
  // Leaves room for headers, directory and block overhead on top of the 3 MiB of content, but caps
  // the total at 8 MiB.
  EXPECT_LT(image.bytes.size(), std::size_t{8} << 20);

  std::set<std::uint32_t> top_bytes;
  std::size_t compressed = 0;
  std::size_t fragmented = 0;
  for (const auto& file : image.files) {
    // The top byte of an id is its type prefix: 0x15000001 >> 24 gives 0x15.
    top_bytes.insert(file.entry.id >> 24);
    if (file.entry.is_compressed()) ++compressed;
    // A chain of one block has nothing to scatter, so only chains of two or more blocks count as
    // fragmented.
    if (file.chain.layout == ChainLayout::Fragmented && file.chain.blocks.size() > 1) ++fragmented;
  }
  EXPECT_EQ(image.files.size(), 2000u);
  for (std::uint32_t top = 0x01; top <= 0x0E; ++top) EXPECT_TRUE(top_bytes.contains(top)) << top;
  EXPECT_TRUE(top_bytes.contains(0x15));
  EXPECT_GT(compressed, 100u);
  EXPECT_GT(fragmented, 10u);
  // More files than one node holds: a root with children.
  EXPECT_GT(image.nodes.size(), 1u);

  // Every file reads back through the library, and starts with its own id.
  TempDir dir;
  const auto path = dir.write_file("demo.dat", image.bytes);
  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());
  ASSERT_EQ(db->files().size(), 2000u);
  for (const auto& [id, entry] : db->files()) {
    // Reads through the library instead of the writer's own image, so the writer and the reader
    // are checked against each other, compressed and fragmented files included.
    const auto bytes = db->get_file(id);
    ASSERT_TRUE(bytes.has_value()) << debug_string(bytes.error());
    // Must come before the next line, which reads four bytes from the start of the data.
    ASSERT_GE(bytes->size(), 4u);
    ASSERT_EQ(le::u32(bytes->data()), id);
  }
}

TEST(CoverageCheckDemo, DeeperDirectoryWithSmallNodes) {
  DemoOptions options = small_demo();
  // At most four entries a node means 2000 files need at least 2000 / 4 = 500 nodes, which forces
  // a far deeper tree than the default node size does.
  options.max_entries_per_node = 4;
  const ArchiveImage image = make_demo_archive(options);
  TempDir dir;
  auto db = DatDatabase::open(dir.write_file("demo.dat", image.bytes));
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());
  EXPECT_EQ(db->files().size(), 2000u);
  EXPECT_GT(image.nodes.size(), 2000u / 4);
}

}  // namespace
}  // namespace vennick::dat::e2e
