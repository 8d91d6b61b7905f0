// vdat info, ls, cat and extract: what they report and write, compared with
// what the library reads from the same archive.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "run_vdat.hpp"
#include "support/temp_dir.hpp"
#include "test_files.hpp"
#include "vdat_archives.hpp"
#include "vennick/dat/database.hpp"
#include "vennick/dat/record_type.hpp"
#include "writer/archive_writer.hpp"
#include "writer/demo_archive.hpp"

namespace vennick::dat::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;

// Sorts the ids itself, so an expectation built from it does not depend on the order in which
// files() yields its entries. The tests lean on this ascending order to work out which files a run
// reaches before it stops.
std::vector<std::uint32_t> ids_of(const DatDatabase& db) {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, entry] : db.files()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

/// The version_string the archives are written with, as info prints it.
constexpr const char* kVersionStringHex = "763100320000000000000000000000ff";

// --- info -----------------------------------------------------------------

TEST(VdatInfo, JsonReportsTheHeaderCountsAndSizes) {
  const auto& archive = VdatArchives::get().good;
  // The library opens the same archive, so the expected values come from a second reader and not
  // from constants repeated here. A change to the sample records therefore needs no change to most
  // of the checks below.
  const DatDatabase db = open_database(archive);
  const VdatRun run = run_vdat({"info", archive.string(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json info = Json::parse(run.out);

  const DatHeader& h = db.header();
  const Json& header = info.at("header");
  EXPECT_EQ(header.at("magic"), h.magic);
  EXPECT_EQ(header.at("block_size"), h.block_size);
  EXPECT_EQ(header.at("file_size"), h.file_size);
  EXPECT_EQ(header.at("dataset"), h.dataset);
  EXPECT_EQ(header.at("subset"), h.subset);
  EXPECT_EQ(header.at("free_head"), h.free_head);
  EXPECT_EQ(header.at("free_tail"), h.free_tail);
  EXPECT_EQ(header.at("free_count"), h.free_count);
  EXPECT_EQ(header.at("root_offset"), h.root_offset);
  EXPECT_EQ(header.at("new_lru"), h.new_lru);
  EXPECT_EQ(header.at("old_lru"), h.old_lru);
  EXPECT_EQ(header.at("use_lru"), h.use_lru);
  EXPECT_EQ(header.at("master_map_id"), h.master_map_id);
  EXPECT_EQ(header.at("engine_version"), h.engine_version);
  EXPECT_EQ(header.at("game_version"), h.game_version);
  EXPECT_EQ(header.at("version_string"), kVersionStringHex);
  EXPECT_EQ(header.at("version_minor"), h.version_minor);

  // Rebuilds the totals from the directory: stored bytes come from the entry sizes, expanded bytes
  // from the length of what get_file returns. Each file is counted under the top byte of its id,
  // so 0x0E010001 adds one to "0x0E".
  std::uint64_t compressed = 0, stored = 0, expanded = 0;
  std::map<std::string, std::uint64_t> per_type;
  for (const auto& [id, entry] : db.files()) {
    if (entry.is_compressed()) ++compressed;
    stored += entry.size;
    expanded += db.get_file(id).value().size();
    ++per_type[fmt::format("0x{:02X}", id >> 24)];
  }
  EXPECT_EQ(info.at("files"), db.files().size());
  EXPECT_EQ(info.at("compressed"), compressed);
  // A fixed count beside the computed one: if the sample archive lost its compressed files, the
  // comparison above would still hold at zero and prove nothing.
  EXPECT_EQ(compressed, 3u);
  EXPECT_EQ(info.at("stored_bytes"), stored);
  EXPECT_EQ(info.at("expanded_bytes"), expanded);
  // The two totals must differ, or a tool that printed one in place of the other would pass.
  EXPECT_GT(expanded, stored);
  using PerType = std::map<std::string, std::uint64_t>;
  // Converted to a sorted map first, because ordered_json keeps its keys in the order they were
  // written and the comparison should not depend on that.
  EXPECT_EQ(info.at("files_per_type").get<PerType>(), per_type);
  EXPECT_EQ(info.at("unreadable"), Json::array());
}

// Header numbers appear in decimal and in hexadecimal, while counts appear in decimal alone. Whole
// lines with their newline are matched, so "compressed: 3" cannot be satisfied by a longer number
// such as 30.
TEST(VdatInfo, TextNamesEveryField) {
  const VdatRun run = run_vdat({"info", VdatArchives::get().good.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* line : {"  magic: 21570 (0x00005442)\n", "  version_string: 763100320000000000000000000000ff\n",
                           "  version_minor: 12 (0x0000000C)\n", "compressed: 3\n", "  0x15: 2\n", "  0x0E: 4\n"}) {
    EXPECT_THAT(run.out, HasSubstr(line));
  }
}

// Size prefixes are read in batches (io_uring) where the system allows, else
// on several threads; both ways are run.
const std::vector<std::string> kPrefixReadings = {"VDAT_IO_URING=1", "VDAT_IO_URING=0"};

// Compares the whole output of the two runs, so a differing order or a size matched to the wrong
// id shows up as well as a wrong total. Both runs must first succeed, or two equal failures would
// count as agreement.
TEST(VdatInfo, InfoAndLsReportTheSameSizesWhicheverWayPrefixesAreRead) {
  const std::string archive = VdatArchives::get().good.string();
  for (const char* command : {"info", "ls"}) {
    SCOPED_TRACE(command);
    const VdatRun batched = run_vdat({command, archive, "--json"}, {}, {kPrefixReadings[0]});
    const VdatRun one_by_one = run_vdat({command, archive, "--json"}, {}, {kPrefixReadings[1]});
    ASSERT_EQ(batched.status, 0) << batched.err;
    ASSERT_EQ(one_by_one.status, 0) << one_by_one.err;
    EXPECT_EQ(batched.out, one_by_one.out);
  }
}

// Whichever prefix read fails first in time, the report lists the
// unreadable ids in ascending order and names the lowest one's error, as a
// walk in id order would; the rest of the report is printed all the same.
TEST(VdatInfo, ListsTheFilesWhosePrefixCannotBeReadAndNamesTheLowest) {
  ArchiveBuilder builder;
  constexpr std::uint32_t kFirst = 0x06000000;
  constexpr std::uint32_t kCount = 1500;  // several shares of the work
  for (std::uint32_t i = 0; i < kCount; ++i) {
    // Compressed files are the ones whose size prefix has to be read, so making all 1500
    // compressed gives the readers real work. Contents stay small, 16 to 79 bytes, to keep the
    // archive quick to build.
    builder.add_file(kFirst + i, patterned_bytes(16 + i % 64, i), {.compressed = true});
  }
  ArchiveImage image = builder.build();
  const auto past_the_end = static_cast<std::uint32_t>(image.bytes.size() + 4096);
  // Damaged in neither ascending nor descending order and far apart in the id range, so a correct
  // report cannot come from the order of patching. Only the directory offsets change; the other
  // 1497 files stay readable.
  for (const std::uint32_t damaged : {kFirst + 1400, kFirst + 700, kFirst + 1499}) {
    image.patch_entry(damaged, EntryField::Offset, past_the_end);
  }
  TempDir dir;
  const auto path = dir.file("archive.dat");
  image.write(path);
  // The lowest damaged id is kFirst + 700, which is 0x060002BC, so that is the one the message has
  // to name even if the read of 0x06000578 or 0x060005DB fails earlier.
  const std::string warning = fmt::format(
      "the size prefix of 3 compressed file(s) cannot be read, so expanded_bytes leaves them out; the first: cannot "
      "read file 0x{:08X}: a block lies past the end of the archive file",
      kFirst + 700);
  for (const std::string& setting : kPrefixReadings) {
    SCOPED_TRACE(setting);
    const VdatRun text = run_vdat({"info", path.string()}, {}, {setting});
    // The report is complete apart from the three files, yet the status is still 1, so a script
    // can tell that expanded_bytes is a partial sum.
    EXPECT_EQ(text.status, 1);
    EXPECT_THAT(text.out, HasSubstr("files: 1500\n"));
    EXPECT_THAT(text.out, HasSubstr("unreadable: 3 (0x060002BC, 0x06000578, 0x060005DB)\n"));
    EXPECT_EQ(text.err, "vdat info: warning: " + warning + "\n");
    const VdatRun json = run_vdat({"info", path.string(), "--json"}, {}, {setting});
    EXPECT_EQ(json.status, 1);
    const Json info = Json::parse(json.out);
    // JSON gives the ids as numbers where the text form prints hexadecimal, and the array
    // comparison is sensitive to order, so ascending order is checked here too.
    EXPECT_EQ(info.at("unreadable"), Json({kFirst + 700, kFirst + 1400, kFirst + 1499}));
    EXPECT_EQ(info.at("warnings"), Json({warning}));
  }
}

// An archive cut inside its files, its directory whole (the directory comes
// first here): every entry is counted, the files past the cut are listed as
// unreadable and left out of the expanded total, and both the cut and the
// unreadable prefixes are warned of, in text and JSON.
TEST(VdatInfo, ReportsWhatATruncatedArchiveHoldsAndMarksWhatItCannotRead) {
  ArchiveBuilder builder;
  // Reserving the root node before storing any file puts the directory ahead of the contents. Its
  // entries are filled in by write_node once the files have been stored and their entries are
  // known.
  const std::uint32_t root = builder.reserve_node();
  const DatFileEntry before = builder.store_file(0x01000001, text_like_bytes(3000, 1), {.compressed = true});
  const DatFileEntry cut = builder.store_file(0x01000002, text_like_bytes(5000, 2), {.compressed = true});
  const DatFileEntry plain = builder.store_file(0x06000001, patterned_bytes(2000));
  builder.write_node(root, {.entries = {before, cut, plain}});
  builder.set_root_offset(root);
  ArchiveImage image = builder.build();
  const std::uint64_t full = image.bytes.size();
  // Cutting at the first block of the second file removes that file and what was stored after it,
  // while the directory and the first file stay whole.
  image.truncate(image.file(0x01000002).chain.first_block());
  TempDir dir;
  const auto path = dir.file("cut.dat");
  image.write(path);
  // The order matters, since both outputs are compared with this list in sequence: the short file
  // is warned of first, then the size prefix that could not be read.
  const std::vector<std::string> warnings = {
      fmt::format("{} is shorter than its header says: file_size is {} bytes, the file has {}; it may be truncated",
                  path.string(), full, image.bytes.size()),
      "the size prefix of 1 compressed file(s) cannot be read, so expanded_bytes leaves them out; the first: cannot "
      "read file 0x01000002: a block lies past the end of the archive file"};

  const VdatRun json = run_vdat({"info", path.string(), "--json"});
  EXPECT_EQ(json.status, 1);
  const Json info = Json::parse(json.out);
  EXPECT_EQ(info.at("files"), 3);
  EXPECT_EQ(info.at("compressed"), 2);
  // Stored sizes come from the directory entries, so the files past the cut still count in full.
  EXPECT_EQ(info.at("stored_bytes"), before.size + cut.size + plain.size);
  // The uncompressed file lies past the cut as well, but it has no size prefix to read, so its
  // 2000 bytes are still added to the 3000 of the first file. The sum of 5000 is not the missing
  // file's size, although that file also expands to 5000 bytes.
  EXPECT_EQ(info.at("expanded_bytes"), 3000 + 2000);
  // Listed here are files whose size prefix could not be read, which is why the uncompressed
  // 0x06000001 is absent even though its contents are gone too.
  EXPECT_EQ(info.at("unreadable"), Json({0x01000002}));
  EXPECT_EQ(info.at("warnings"), Json(warnings));

  const VdatRun text = run_vdat({"info", path.string()});
  EXPECT_EQ(text.status, 1);
  for (const char* line : {"files: 3\n", "compressed: 2\n", "expanded_bytes: 5000\n", "unreadable: 1 (0x01000002)\n"}) {
    EXPECT_THAT(text.out, HasSubstr(line));
  }
  EXPECT_EQ(text.err, "vdat info: warning: " + warnings[0] + "\nvdat info: warning: " + warnings[1] + "\n");
}

// A cut that reaches the directory (the demo archive keeps it at its end):
// the header is still reported, in text and JSON, with the directory listed
// as unreadable and the counts it would give left out.
TEST(VdatInfo, ReportsTheHeaderOfAnArchiveWhoseDirectoryIsCut) {
  ArchiveImage image = make_demo_archive({.file_count = 300, .content_bytes = std::uint64_t{1} << 20});
  const std::uint64_t full = image.bytes.size();
  std::uint64_t last_node = 0;
  // Finds the node that lies furthest into the archive, so that the cut damages the directory
  // while leaving as much of the archive as possible in place.
  for (const NodePlacement& node : image.nodes) last_node = std::max(last_node, node.chain.byte_offset(0));
  image.truncate(last_node + 100);  // inside the last node
  TempDir dir;
  const auto path = dir.file("cut.dat");
  image.write(path);
  const std::string reason = "a block lies past the end of the archive file";
  // The same reason text ends the second warning, stands in brackets on the text report's
  // "unreadable" line and fills directory_error in JSON, so it is kept in one variable.
  const std::vector<std::string> warnings = {
      fmt::format("{} is shorter than its header says: file_size is {} bytes, the file has {}; it may be truncated",
                  path.string(), full, image.bytes.size()),
      "the directory cannot be read, so files and sizes are unknown: " + reason};

  const VdatRun text = run_vdat({"info", path.string()});
  EXPECT_EQ(text.status, 1);
  EXPECT_THAT(text.out, HasSubstr(fmt::format("archive: {}\nheader:\n", path.string())));
  EXPECT_THAT(text.out, HasSubstr(fmt::format("  block_size: {} (0x{:08X})\n", image.block_size, image.block_size)));
  EXPECT_THAT(text.out, HasSubstr("\nunreadable: directory (" + reason + ")\n"));
  // The count lines are left out of the text altogether. Printing zeros would make a damaged
  // archive look like an empty one.
  EXPECT_THAT(text.out, Not(HasSubstr("files:")));
  EXPECT_EQ(text.err, "vdat info: warning: " + warnings[0] + "\nvdat info: warning: " + warnings[1] + "\n");

  const VdatRun json = run_vdat({"info", path.string(), "--json"});
  EXPECT_EQ(json.status, 1);
  const Json info = Json::parse(json.out);
  EXPECT_EQ(info.at("header").at("block_size"), image.block_size);
  EXPECT_EQ(info.at("header").at("file_size"), full);
  // In JSON the keys stay and hold null, so a reader finds the same shape whether or not the
  // directory could be read. The at() call throws when a key is absent, so a dropped key fails the
  // test too.
  for (const char* unknown : {"files", "compressed", "stored_bytes", "expanded_bytes", "files_per_type"}) {
    EXPECT_TRUE(info.at(unknown).is_null()) << unknown;
  }
  EXPECT_EQ(info.at("directory_error"), reason);
  EXPECT_EQ(info.at("warnings"), Json(warnings));

  // A header that cannot be read leaves nothing to report.
  image.truncate(300);
  // 300 bytes end inside the 400 that a header takes, so this time the header itself is
  // incomplete. The image is written over the same path.
  image.write(path);
  const VdatRun headless = run_vdat({"info", path.string()});
  EXPECT_EQ(headless.status, 1);
  // Not even the "archive:" line is printed, so a failed run leaves standard output empty for
  // whatever reads it.
  EXPECT_EQ(headless.out, "");
}

TEST(VdatInfo, WarnsOfAnEmptyDirectoryInALargeFileAndOfAShortFile) {
  ArchiveBuilder builder;
  builder.add_file(kTexture, patterned_bytes(3000));
  const ArchiveImage good = builder.build();
  const auto size = good.bytes.size();
  // Each case changes one header field of a sound archive and gives the warning expected after the
  // path. A size in the header above the real one suggests missing data and is warned of; a size
  // below it is accepted silently.
  const struct {
    std::string name;
    std::function<void(ArchiveImage&)> change;
    std::string warning;  ///< empty: no warning
  } cases[] = {
      {"as written", [](ArchiveImage&) {}, ""},
      {"no root", [](ArchiveImage& image) { image.patch_header(HeaderField::RootOffset, 0); },
       fmt::format("holds no files, though it is {} bytes long and a header takes 400", size)},
      {"file_size beyond the file",
       [&](ArchiveImage& image) { image.patch_header(HeaderField::FileSize, static_cast<std::uint32_t>(size + 1000)); },
       fmt::format("is shorter than its header says: file_size is {} bytes, the file has {}; it may be truncated",
                   size + 1000, size)},
      {"file_size short of the file (normal)",
       [](ArchiveImage& image) { image.patch_header(HeaderField::FileSize, 1024); }, ""},
  };
  TempDir dir;
  const auto path = dir.file("archive.dat");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that one header change does not carry over into the next.
    ArchiveImage image = good;
    c.change(image);
    image.write(path);
    const VdatRun text = run_vdat({"info", path.string()});
    // These warnings do not make the run fail, unlike the ones for a prefix or directory that
    // cannot be read: what info was asked for could still be reported in full.
    EXPECT_EQ(text.status, 0);
    const VdatRun json = run_vdat({"info", path.string(), "--json"});
    EXPECT_EQ(json.status, 0);
    const Json warnings = Json::parse(json.out).at("warnings");
    if (c.warning.empty()) {
      EXPECT_EQ(text.err, "");
      EXPECT_EQ(warnings.size(), 0u);
    } else {
      EXPECT_EQ(text.err, "vdat info: warning: " + path.string() + " " + c.warning + "\n");
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0], path.string() + " " + c.warning);
    }
  }
}

// --- ls -------------------------------------------------------------------

TEST(VdatLs, JsonListsEveryEntryInIdOrder) {
  const auto& archive = VdatArchives::get().good;
  const DatDatabase db = open_database(archive);
  const VdatRun run = run_vdat({"ls", archive.string(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json rows = Json::parse(run.out);
  const auto ids = ids_of(db);
  // Checked with ASSERT because the loop indexes rows by position. A missing row would otherwise
  // shift the later ones and bury the real failure under mismatches.
  ASSERT_EQ(rows.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const DatFileEntry& e = db.files().at(ids[i]);
    EXPECT_EQ(rows[i].at("id"), ids[i]);
    EXPECT_EQ(rows[i].at("size"), db.get_file(ids[i]).value().size());  // what cat writes, as everywhere
    EXPECT_EQ(rows[i].at("stored_size"), e.size);
    EXPECT_EQ(rows[i].at("bit_flags"), e.bit_flags);
    EXPECT_EQ(rows[i].at("compressed"), e.is_compressed());
    EXPECT_EQ(rows[i].at("timestamp"), e.timestamp);
    EXPECT_EQ(rows[i].at("version"), e.version);
    EXPECT_EQ(rows[i].at("offset"), e.offset);
    const auto type = record_type_of(ids[i]);
    // An id whose range belongs to no known record type gets null, not a made-up name or a missing
    // field.
    EXPECT_EQ(rows[i].at("type"), type ? Json(std::string(record_type_name(*type))) : Json());
  }
  // Together with the nine checks in the loop, this makes the test fail when a field is added to
  // the output without being checked here.
  EXPECT_EQ(rows[0].size(), 9u);                                     // no field but those above
  EXPECT_EQ(db.files().at(kRenderTexture1).timestamp, 1700000000u);  // the fields are not all zero
}

TEST(VdatLs, TextShowsOneRowPerFileUnderLabelledColumns) {
  const auto& archive = VdatArchives::get().good;
  const DatDatabase db = open_database(archive);
  const VdatRun run = run_vdat({"ls", archive.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The column labels and their spacing are compared exactly, so changing a width in the tool
  // means changing this text and the row patterns below together.
  EXPECT_THAT(run.out,
              ::testing::StartsWith("id                size      stored  bit_flags   compressed   timestamp     "
                                    "version  offset      type\n"));
  // The two rows picked differ in the columns that matter: this one is compressed, so its expanded
  // and stored sizes are looked up separately and bit_flags shows the low bit set.
  const DatFileEntry& e = db.files().at(kRenderTexture1);
  EXPECT_THAT(run.out,
              HasSubstr(fmt::format("0x15000001  {:>10}  {:>10}  0x00000001  yes         1700000000           7  "
                                    "0x{:08X}  RenderTexture\n",
                                    db.get_file(kRenderTexture1).value().size(), e.size, e.offset)));
  // An uncompressed file with another flag set: "compressed" must say no although bit_flags is
  // 0x00010000 and not zero, and the two size columns hold the same number.
  const DatFileEntry& q = db.files().at(kQualityFilter1);
  EXPECT_THAT(run.out,
              HasSubstr(fmt::format("0x0E010001  {:>10}  {:>10}  0x00010000  no                  42           3  "
                                    "0x{:08X}  QualityFilter\n",
                                    q.size, q.size, q.offset)));
  // One newline per file and one for the label row, so the nine files of this archive make ten
  // lines.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), static_cast<std::ptrdiff_t>(db.files().size() + 1));

  const VdatRun bare = run_vdat({"ls", archive.string(), "--no-header"});
  ASSERT_EQ(bare.status, 0) << bare.err;
  // Dropping the label row must leave the remaining lines untouched, so the bare output equals the
  // full one from just after its first newline.
  EXPECT_EQ(bare.out, run.out.substr(run.out.find('\n') + 1));
}

TEST(VdatLs, AnUnreadableSizePrefixShowsAsUnknownAndFails) {
  ArchiveBuilder builder;
  builder.add_file(kBlob, text_like_bytes(5000), {.compressed = true});
  builder.add_file(kTexture, patterned_bytes(300));
  ArchiveImage image = builder.build();
  // Moves the start of the compressed file far past the end of the small archive, so its size
  // prefix cannot be read. The other file keeps its entry and still has to be listed normally.
  image.patch_entry(kBlob, EntryField::Offset, 0x7FFFFF00);
  TempDir dir;
  image.write(dir.file("archive.dat"));
  for (const std::string& setting : kPrefixReadings) {
    SCOPED_TRACE(setting);
    const VdatRun run = run_vdat({"ls", dir.file("archive.dat").string(), "--no-header"}, {}, {setting});
    EXPECT_EQ(run.status, 1);
    // The unknown size is a right-aligned "?" in the same ten-character column, so the columns
    // after it stay in line. The stored size and flags come from the directory and remain known.
    EXPECT_THAT(run.out, ::testing::StartsWith(fmt::format("0x01000001           ?  {:>10}  0x00000001  yes",
                                                           image.file(kBlob).entry.size)));
    EXPECT_EQ(run.err, "vdat ls: cannot read file 0x01000001: a block lies past the end of the archive file\n");
    const VdatRun json = run_vdat({"ls", dir.file("archive.dat").string(), "--json"}, {}, {setting});
    // Null marks the unknown size in JSON, which a reader cannot mistake for an empty file of size
    // 0. The second row shows that listing went on after the failure.
    EXPECT_EQ(Json::parse(json.out)[0].at("size"), nullptr);
    EXPECT_EQ(Json::parse(json.out)[1].at("size"), 300);
  }
}

TEST(VdatLs, PrefixSelectsByTopByteOrTopTwoBytes) {
  const std::string archive = VdatArchives::get().good.string();
  // Two digits select on the top byte and four on the top two bytes: "0x0E" finds four files,
  // "0x0E01" just the one in that narrower range. The case of the "x" and of the digits makes no
  // difference, and a prefix that matches nothing gives an empty list with status 0.
  const struct {
    std::string prefix;
    std::vector<std::uint32_t> ids;
  } cases[] = {
      {"0x15", {kRenderTexture1, kRenderTexture2}},
      {"0X15", {kRenderTexture1, kRenderTexture2}},
      {"0x0E", {kBadData, kTabooTable, kNameFilterTable, kQualityFilter1}},
      {"0x0E01", {kQualityFilter1}},
      {"0x0e00", {kBadData, kTabooTable, kNameFilterTable}},
      {"0x99", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    const VdatRun run = run_vdat({"ls", archive, "--prefix", c.prefix, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::uint32_t> listed;
    for (const Json& row : Json::parse(run.out)) listed.push_back(row.at("id").get<std::uint32_t>());
    EXPECT_EQ(listed, c.ids);
  }
}

// --- cat ------------------------------------------------------------------

TEST(VdatCat, WritesEachFileAsGetFileReturnsIt) {
  const auto& archive = VdatArchives::get().good;
  const DatDatabase db = open_database(archive);
  for (const std::uint32_t id : ids_of(db)) {
    SCOPED_TRACE(fmt::format("0x{:08X}", id));
    const VdatRun run = run_vdat({"cat", archive.string(), fmt::format("0x{:08X}", id)});
    EXPECT_EQ(run.status, 0) << run.err;
    // The output is held in a std::string, which keeps zero bytes, so binary contents compare in
    // full. The archive's empty file is covered as well: the run succeeds and writes nothing.
    EXPECT_EQ(bytes_of(run.out), db.get_file(id).value());
  }
}

/// The short-expansion archive's TabooTable: what it expands to, and the
/// message that refuses it.
std::string short_taboo_table_message() {
  const DatDatabase db = open_database(VdatArchives::get().short_expansion);
  // The library returns the short contents without an error, and the refusal comes from vdat. The
  // stored prefix was raised by one when the archive was made, so the declared size is the real
  // one plus 1.
  const std::size_t expanded = db.get_file(kTabooTable).value().size();
  return fmt::format("file 0x0E00001E expands to {} bytes, but its size prefix declares {}", expanded, expanded + 1);
}

TEST(VdatCat, FailsOnAnUnknownIdAnUnreadableFileAndAShortExpansion) {
  const VdatArchives& archives = VdatArchives::get();
  const struct {
    std::filesystem::path archive;
    std::string id;
    std::string message;
  } cases[] = {
      {archives.good, "0x12345678", "vdat cat: file 0x12345678 not found in archive\n"},
      {archives.bad, "0x15000002",
       "vdat cat: cannot read file 0x15000002: a block lies past the end of the archive file\n"},
      {archives.short_expansion, "0x0E00001E", "vdat cat: " + short_taboo_table_message() + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const VdatRun run = run_vdat({"cat", c.archive.string(), c.id});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    // Nothing may reach standard output before the file is known to be whole, or a pipeline would
    // take a partial file for a complete one.
    EXPECT_EQ(run.out, "");
  }
}

TEST(VdatCat, RefusesToWriteToATerminal) {
  const VdatRun run = run_vdat({"cat", VdatArchives::get().good.string(), "0x06000010"}, {.stdout_terminal = true});
  // Status 2 sets a refused request apart from the 1 that a failed read gives. The file itself is
  // readable, so the terminal is the sole reason for stopping.
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("refusing to write binary data to a terminal"));
  EXPECT_EQ(run.out, "");
}

// --- extract --------------------------------------------------------------

TEST(VdatExtract, WritesEveryFileByteForByte) {
  const auto& archive = VdatArchives::get().good;
  const DatDatabase db = open_database(archive);
  TempDir out;
  // Neither "nested" nor "dir" exists yet, so the tool has to create the missing parents as well
  // as the target.
  const auto target = out.file("nested") / "dir";
  const VdatRun run = run_vdat({"extract", archive.string(), target.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, Not(HasSubstr("\r")));  // no progress bar when standard error is not a terminal
  std::set<std::string> expected;
  for (const std::uint32_t id : ids_of(db)) {
    expected.insert(bin_name(id));
    EXPECT_EQ(read_file(target / bin_name(id)), db.get_file(id).value()) << bin_name(id);
  }
  // Comparing the whole set of names also catches extra entries, such as a temporary file left
  // behind.
  EXPECT_EQ(names_in(target), expected);
}

TEST(VdatExtract, PrefixLimitsTheFilesAndAnExistingDirectoryIsReused) {
  TempDir out;
  std::filesystem::create_directory(out.file("dir"));
  const VdatRun run =
      run_vdat({"extract", VdatArchives::get().good.string(), out.file("dir").string(), "--prefix", "0x0E00"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(names_in(out.file("dir")),
            (std::set<std::string>{bin_name(kBadData), bin_name(kTabooTable), bin_name(kNameFilterTable)}));
}

TEST(VdatExtract, StopsAtTheFirstUnreadableFileAndKeepsWhatWasWritten) {
  const auto& archive = VdatArchives::get().bad;
  const DatDatabase db = open_database(archive);
  TempDir out;
  const VdatRun run = run_vdat({"extract", archive.string(), out.path().string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err,
              HasSubstr("vdat extract: cannot read file 0x15000002: a block lies past the end of the archive file"));
  std::set<std::string> expected;
  for (const std::uint32_t id : ids_of(db)) {
    // Files are written in ascending id order, so those below the damaged one are present and
    // 0x15000003, readable but later, is not.
    if (id >= kRenderTexture2) break;
    expected.insert(bin_name(id));
    EXPECT_EQ(read_file(out.file(bin_name(id))), db.get_file(id).value()) << bin_name(id);
  }
  EXPECT_THAT(run.err,
              HasSubstr(fmt::format("stopped after writing {} of {} file(s)", expected.size(), db.files().size())));
  // The failing file must leave no entry at all, neither an empty one under its own name nor a
  // partial one under another.
  EXPECT_EQ(names_in(out.path()), expected);
}

// A compressed file that expands short of its declared size is not a whole
// file: the run stops there and nothing stands under its name.
TEST(VdatExtract, StopsAtAShortExpansionAndWritesNothingUnderItsName) {
  const auto& archive = VdatArchives::get().short_expansion;
  const DatDatabase db = open_database(archive);
  TempDir out;
  const VdatRun run = run_vdat({"extract", archive.string(), out.path().string()});
  EXPECT_EQ(run.status, 1);
  std::set<std::string> expected;
  for (const std::uint32_t id : ids_of(db)) {
    if (id >= kTabooTable) break;
    expected.insert(bin_name(id));
  }
  // The entire message is compared here, including the count of files written and the target
  // directory, so a second message would also fail the test.
  EXPECT_EQ(run.err,
            fmt::format("vdat extract: {}; stopped after writing {} of {} file(s) to {} (each of them whole)\n",
                        short_taboo_table_message(), expected.size(), db.files().size(), out.path().string()));
  EXPECT_EQ(names_in(out.path()), expected);
}

// With --keep-going every file that reads whole is written, each failure is
// reported as it comes, and the run exits with 1 at the end.
TEST(VdatExtract, KeepGoingWritesEveryReadableFileAndExitsWithOne) {
  const VdatArchives& archives = VdatArchives::get();
  // The two ways a file can fail: its blocks cannot be read, or it reads but expands short. The
  // odd records in the bad archive are not failures here, since extract copies bytes without
  // decoding them.
  const struct {
    std::filesystem::path archive;
    std::uint32_t failing;
    std::string message;
  } cases[] = {
      {archives.bad, kRenderTexture2, "cannot read file 0x15000002: a block lies past the end of the archive file"},
      {archives.short_expansion, kTabooTable, short_taboo_table_message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive.filename().string());
    const DatDatabase db = open_database(c.archive);
    for (const char* flag : {"--keep-going", "-k"}) {
      // A new directory for each flag, so files left by the "--keep-going" run cannot satisfy the
      // checks on the "-k" run.
      TempDir out;
      const VdatRun run = run_vdat({"extract", c.archive.string(), out.path().string(), flag});
      EXPECT_EQ(run.status, 1);
      std::set<std::string> expected;
      for (const std::uint32_t id : ids_of(db)) {
        if (id == c.failing) continue;
        expected.insert(bin_name(id));
        EXPECT_EQ(read_file(out.file(bin_name(id))), db.get_file(id).value()) << bin_name(id);
      }
      EXPECT_EQ(names_in(out.path()), expected);
      EXPECT_EQ(run.err, fmt::format("vdat extract: {}\nvdat extract: wrote {} of {} file(s) to {} (each of them "
                                     "whole); 1 could not be read whole or written\n",
                                     c.message, expected.size(), db.files().size(), out.path().string()));
    }
  }
}

// The link is replaced by the file, as any name standing in DIR is; the
// file it pointed to stays as it was.
TEST(VdatExtract, ReplacesASymbolicLinkPlantedUnderAFileNameWithoutFollowingIt) {
  TempDir out;
  const auto outside = out.write_file("outside.txt", bytes_of("keep me"));
  std::filesystem::create_directory(out.file("dir"));
  // The link carries the exact name that extract will use for this file, so opening that name for
  // writing would follow it and overwrite outside.txt.
  const auto planted = out.file("dir") / bin_name(kBadData);
  std::filesystem::create_symlink(outside, planted);
  const VdatRun run =
      run_vdat({"extract", VdatArchives::get().good.string(), out.file("dir").string(), "--prefix", "0x0E"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(outside), bytes_of("keep me"));
  // symlink_status looks at the name itself. Plain status would follow a surviving link to
  // outside.txt, report a regular file and hide the mistake.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(planted)));
  EXPECT_EQ(read_file(planted), open_database(VdatArchives::get().good).get_file(kBadData).value());
}

TEST(VdatExtract, DrawsAProgressBarOnATerminal) {
  TempDir out;
  const VdatRun run =
      run_vdat({"extract", VdatArchives::get().good.string(), out.path().string()}, {.stderr_terminal = true},
               {"VDAT_PROGRESS=now"});  // this quick a run draws no bar by default
  ASSERT_EQ(run.status, 0) << run.err;
  // The terminal turns "\n" into "\r\n", so a bare "\r" would prove nothing; one followed directly
  // by "[" comes from the bar being redrawn at the start of its line.
  EXPECT_THAT(run.err, HasSubstr("\r["));
  EXPECT_THAT(run.err, HasSubstr("100%"));
  EXPECT_THAT(run.err, HasSubstr("wrote 9 file(s)"));
}

}  // namespace
}  // namespace vennick::dat::testing
