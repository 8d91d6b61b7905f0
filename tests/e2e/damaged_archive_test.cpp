// End-to-end tests of the coverage check on damaged archives: the case
// fails with the message of the step that met the damage (open, fetch or
// parse), and the process ends normally with GoogleTest's failure, never
// with a crash or a hang.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "coverage_archive.hpp"
#include "expected_report.hpp"

namespace vennick::dat::e2e {
namespace {

using vennick::dat::testing::ArchiveImage;

struct DamageCase {
  const char* name;
  Edit edit;
  std::function<void(ArchiveImage&)> damage;
  std::vector<std::string> err_lines;
  /// The failure message; it may name an offset of the image.
  std::function<std::string(const ArchiveImage&)> message;
  std::uint32_t max_entries_per_node = 61;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

/// Far past the end of any image here, yet a valid 32-bit offset.
std::uint32_t past_the_end(const ArchiveImage& image) {
  return static_cast<std::uint32_t>(image.bytes.size()) + (1u << 20);
}

std::function<void(ArchiveImage&)> entry_past_the_end(std::uint32_t id) {
  return [id](ArchiveImage& image) { image.patch_entry(id, testing::EntryField::Offset, past_the_end(image)); };
}

/// Points the next-block word of the first block of `id`'s chain past the end.
std::function<void(ArchiveImage&)> chain_past_the_end(std::uint32_t id) {
  return [id](ArchiveImage& image) { image.set_next_block(image.file(id).chain.first_block(), past_the_end(image)); };
}

std::function<std::string(const ArchiveImage&)> message(std::string text) {
  return [text](const ArchiveImage&) { return text; };
}

class CoverageCheckDamagedArchive : public ::testing::TestWithParam<DamageCase> {};

// The failure carries the message of the step that met the damage: opening,
// fetching or parsing; the process ends normally with GoogleTest's failure.
TEST_P(CoverageCheckDamagedArchive, FailsWithTheMessageOfTheStepThatMetIt) {
  ArchiveFiles files = valid_archive_files();
  GetParam().edit(files);
  ArchiveImage image = build_archive(files, GetParam().max_entries_per_node);
  GetParam().damage(image);
  expect_run(run_on(image), {GetParam().err_lines, plain(GetParam().message(image))});
}

INSTANTIATE_TEST_SUITE_P(
    Archives, CoverageCheckDamagedArchive,
    ::testing::Values(
        DamageCase{"TruncatedInTheHeader",
                   no_edit,
                   [](ArchiveImage& image) { image.truncate(350); },
                   {},
                   message("open retail portal.dat: BinRead(EndOfData { context: \"While parsing field 'free_count' "
                           "in DatHeader\" })")},
        // The directory's node is written after all files.
        DamageCase{"TruncatedInTheDirectory",
                   no_edit,
                   [](ArchiveImage& image) { image.truncate(image.header.root_offset + 100); },
                   {},
                   message("open retail portal.dat: " + kEndOfFile)},
        DamageCase{"DirectoryChainPastTheEnd",
                   no_edit,
                   [](ArchiveImage& image) { image.set_next_block(image.header.root_offset, past_the_end(image)); },
                   {},
                   message("open retail portal.dat: " + kEndOfFile)},
        DamageCase{"CyclicDirectory",
                   no_edit,
                   [](ArchiveImage& image) {
                     // The last node placed is a leaf; its first branch now leads back to the root.
                     image.set_branch(image.nodes.back().offset, 0, image.header.root_offset);
                   },
                   {},
                   [](const ArchiveImage& image) {
                     return fmt::format(
                         "open retail portal.dat: Corruption(\"directory node at offset 0x{:08X} is "
                         "reached twice\")",
                         image.header.root_offset);
                   },
                   2},
        // 600 texture ids take three blocks, so the chain is followed.
        DamageCase{"RenderTextureChainPastTheEnd",
                   edit_render_texture([](RenderTexture& r) { r.textures.assign(600, 0x06000010); }),
                   chain_past_the_end(kRenderTextureSample),
                   {},
                   message("get RenderTexture bytes: " + kEndOfFile)},
        DamageCase{"QualityFilterChainPastTheEnd",
                   edit_quality_filter([](QualityFilter& q) { q.int_stat_filter.assign(600, 1); }),
                   chain_past_the_end(kQualityFilterSample), lines_before(kQualityFilter),
                   message("get QualityFilter bytes: " + kEndOfFile)},
        DamageCase{"TabooTableEntryPastTheEnd", no_edit, entry_past_the_end(kTabooTableId), lines_before(kTabooTable),
                   message("TabooTable 0x0E00001E read error (not absence): " + kEndOfFile)},
        DamageCase{"NameFilterTableEntryPastTheEnd", no_edit, entry_past_the_end(kNameFilterTableId),
                   lines_before(kNameFilterTable),
                   message("NameFilterTable 0x0E000020 read error (not absence): " + kEndOfFile)},
        DamageCase{"BadDataEntryPastTheEnd", no_edit, entry_past_the_end(kBadDataId), lines_before(kBadData),
                   message("BadData 0x0E00001A read error (not absence): " + kEndOfFile)},
        DamageCase{"TabooTableEntrySizeCut", no_edit,
                   [](ArchiveImage& image) { image.patch_entry(kTabooTableId, testing::EntryField::Size, 5); },
                   lines_before(kTabooTable), message("TabooTable 0x0E00001E parse failed: EndOfData")}),
    CaseName());

}  // namespace
}  // namespace vennick::dat::e2e
