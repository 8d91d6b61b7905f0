// vdat diff: pairs of archives built to differ in known ways, compared by the
// tool as a user runs it; the JSON is read back and compared with what each
// pair was built to differ in.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "archive_pair.hpp"
#include "run_vdat.hpp"
#include "support/address_space_limit.hpp"
#include "support/temp_dir.hpp"
#include "vdat_archives.hpp"
#include "writer/archive_writer.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

/// Distinct, hardly compressible contents: seed n gives other bytes than seed m.
Bytes data(std::size_t size, std::uint32_t seed) { return patterned_bytes(size, seed); }

// Runs the tool as "diff OLD NEW" with the extra options after both paths. The old archive comes
// first, so an id found only in the second path counts as added and one found only in the first as
// removed.
VdatRun diff(ArchivePair& pair, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"diff", pair.old_path().string(), pair.new_path().string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_vdat(args);
}

// Splits on newlines and drops them. A final newline gives no extra empty line, and empty text
// gives an empty vector, which lets a test expect {} where the tool must stay silent. "a\nb\n" and
// "a\nb" both give two lines, so a missing final newline goes unnoticed here.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// The start of the text line each listed id must have ("A 0x01000001"),
/// from the tool's JSON, in ascending id order.
std::vector<std::string> expected_line_starts(const Json& diff) {
  // The JSON groups items by class while the text output mixes the classes in id order, so the
  // ordered map merges them back. An added 0x01000002 and a removed 0x01000001 come out as "D
  // 0x01000001", then "A 0x01000002".
  std::map<std::uint32_t, char> marks;
  // The names are the JSON's array keys and the letters are the marks of the text output. A later
  // class overwrites an earlier one for the same id, so with unreadable last its '!' would win.
  const std::pair<const char*, char> classes[] = {
      {"added", 'A'}, {"removed", 'D'}, {"changed", 'M'}, {"metadata", 'm'}, {"unreadable", '!'}};
  for (const auto& [name, mark] : classes) {
    for (const Json& item : diff.at(name)) marks[item.at("id").get<std::uint32_t>()] = mark;
  }
  std::vector<std::string> starts;
  // Each start is exactly 12 characters: the mark, a space, "0x" and eight hex digits. The
  // classification test cuts the tool's lines to that length, so both must change together.
  for (const auto& [id, mark] : marks) starts.push_back(fmt::format("{} 0x{:08X}", mark, id));
  return starts;
}

// One way in which two archives can differ. The build function fills an empty ArchivePair, which
// also supplies the expected exit status and JSON, so a case needs no expectations of its own. The
// name is shown when a check fails.
struct PairCase {
  const char* name;
  std::function<void(ArchivePair&)> build;
};

// Each case builds a pair whose archives differ only in the data given here.
const PairCase kPairCases[] = {
    {"identical archives",
     [](ArchivePair& p) {
       // The four files cover plain, compressed, empty and fragmented storage, so a fault in
       // reading any one of them would show up as a difference between equal archives.
       p.same(0x01000001, data(100, 1));
       p.same(0x01000002, text_like_bytes(3000, 2), {.compressed = true});
       p.same(0x02000000, Bytes{});
       p.same(0x06000010, data(3000, 3), {.timestamp = 7, .version = 8, .layout = ChainLayout::Fragmented});
     }},
    {"two empty archives", [](ArchivePair&) {}},
    {"added only",
     [](ArchivePair& p) {
       p.same(0x01000001, data(100, 1));
       p.added(0x01000002, data(200, 2));
       p.added(0x02000000, Bytes{});
     }},
    {"removed only",
     [](ArchivePair& p) {
       p.removed(0x01000001, data(100, 1));
       p.same(0x01000002, data(200, 2));
     }},
    {"changed bytes of the same size", [](ArchivePair& p) { p.changed(0x01000001, data(100, 1), data(100, 2)); }},
    {"changed size, compressed on both sides",
     [](ArchivePair& p) {
       p.changed(0x01000001, text_like_bytes(4000, 1), text_like_bytes(5000, 1), {.compressed = true},
                 {.compressed = true});
       p.same(0x01000002, data(10, 3));
     }},
    {"changed bytes and fields: listed as changed only",
     [](ArchivePair& p) { p.changed(0x01000001, data(100, 1), data(101, 1), {.timestamp = 1}, {.timestamp = 2}); }},
    {"one byte changed at the end of a fragmented chain",
     [](ArchivePair& p) {
       // Flipping the lowest bit of the last byte keeps the size at 5000 and the first 4999 bytes
       // equal. A comparison that trusted the size, or stopped before the last block of the chain,
       // would call the file unchanged.
       Bytes changed = data(5000, 4);
       changed.back() ^= 1;
       p.changed(0x06000001, data(5000, 4), changed, {.layout = ChainLayout::Fragmented});
     }},
    {"timestamp only",
     [](ArchivePair& p) { p.restamped(0x01000001, data(100, 1), {.timestamp = 5}, {.timestamp = 6}); }},
    {"version only", [](ArchivePair& p) { p.restamped(0x01000001, data(100, 1), {.version = 1}, {.version = 2}); }},
    {"bit_flags only",
     [](ArchivePair& p) { p.restamped(0x01000001, data(100, 1), {.bit_flags = 0x10000}, {.bit_flags = 0}); }},
    {"every field",
     [](ArchivePair& p) {
       // All three fields differ at once (bit_flags 2 and 0, timestamp 3 and 4, version 4 and 0)
       // while the bytes stay the same, so the id belongs under metadata and not under changed.
       p.restamped(0x01000001, data(100, 1), {.bit_flags = 2, .timestamp = 3, .version = 4},
                   {.bit_flags = 0, .timestamp = 4, .version = 0});
     }},
    {"compressed on both sides: stored alike, re-stamped, added, removed; sizes are expanded ones",
     [](ArchivePair& p) {
       p.same(0x01000001, text_like_bytes(5000, 1), {.compressed = true});
       p.restamped(0x01000002, text_like_bytes(5000, 2), {.compressed = true, .timestamp = 1},
                   {.compressed = true, .timestamp = 2});
       p.added(0x01000003, text_like_bytes(3000, 3), {.compressed = true});
       p.removed(0x01000004, text_like_bytes(4000, 4), {.compressed = true});
       p.changed(0x01000005, text_like_bytes(6000, 5), text_like_bytes(6000, 6), {.compressed = true},
                 {.compressed = true});
     }},
    {"the same bytes compressed on one side and stored plain on the other: bit_flags only",
     [](ArchivePair& p) {
       // The stored bytes differ but expand to the same contents, so only the compression bit in
       // bit_flags may be reported. The second file turns the sides round, so neither direction
       // can be treated as a change of contents.
       p.restamped(0x01000001, text_like_bytes(6000, 5), {.compressed = true}, {});
       p.restamped(0x01000002, text_like_bytes(6000, 6), {}, {.compressed = true});
     }},
    {"unreadable in the old archive",
     [](ArchivePair& p) {
       p.unreadable(0x01000001, data(100, 1), PairSide::Old);
       p.same(0x01000002, data(100, 2));
     }},
    {"unreadable in the new archive", [](ArchivePair& p) { p.unreadable(0x01000001, data(100, 1), PairSide::New); }},
    {"unreadable in both archives", [](ArchivePair& p) { p.unreadable(0x01000001, data(100, 1), PairSide::Both); }},
    {"an added file that cannot be read",
     [](ArchivePair& p) { p.unreadable(0x01000001, data(100, 1), PairSide::New, PairSide::New); }},
    {"a removed file that cannot be read",
     [](ArchivePair& p) { p.unreadable(0x01000001, data(100, 1), PairSide::Old, PairSide::Old); }},
    {"files larger than what a thread reads of one side before the other",
     [](ArchivePair& p) {
       // Both sides are 5 MiB (5 << 20 is 5,242,880 bytes), so the size cannot settle the
       // comparison and the contents must be read.
       p.changed(0x01000001, data(5 << 20, 1), data(5 << 20, 2));
       // Equal contents can only be confirmed by reading all 5 MiB of both sides, which makes this
       // file the one that exercises the comparison through to its end.
       p.same(0x01000002, data(5 << 20, 3));
       p.removed(0x01000003, data(3 << 20, 4));
       p.added(0x01000004, data(3 << 20, 5));
       p.restamped(0x01000005, data(10, 6), {.version = 1}, {.version = 2});
     }},
    {"compressed files whose stored bytes are larger than a thread's usual room, one after the other",
     [](ArchivePair& p) {
       // 16 MiB of this text is stored in about 4.7 MiB.
       p.changed(0x01000001, text_like_bytes(16 << 20, 1), text_like_bytes(16 << 20, 2), {.compressed = true},
                 {.compressed = true});
       // Compressed on the old side and plain on the new, so the stored sizes are far apart while
       // both expand to the same 16 MiB. The small file after it checks that comparing goes on
       // correctly once the large ones are done.
       p.restamped(0x01000003, text_like_bytes(16 << 20, 4), {.compressed = true}, {});
       p.same(0x01000004, data(100, 5));
     }},
    {"every class but unreadable",
     [](ArchivePair& p) {
       p.same(0x01000001, data(100, 1));
       p.added(0x01000002, data(100, 2));
       p.removed(0x01000003, data(100, 3));
       p.changed(0x01000004, data(100, 4), data(120, 4));
       p.restamped(0x01000005, data(100, 5), {.timestamp = 1}, {.timestamp = 2});
     }},
    {"every class at once: unreadable wins",
     [](ArchivePair& p) {
       // The ids are added out of numeric order, and the classes are mixed across the id range, so
       // the case also checks the sorting of the output.
       p.added(0x0E010001, data(64, 1));
       p.removed(0x15000001, data(64, 2), {.compressed = true});
       p.changed(0x01000001, data(100, 3), data(100, 4));
       // The old side is compressed and the new side has version 9, so bit_flags and version
       // differ together over equal contents.
       p.restamped(0x06000001, data(100, 5), {.compressed = true}, {.version = 9});
       p.unreadable(0x02000001, data(100, 6), PairSide::Old);
       p.unreadable(0x02000002, data(100, 7), PairSide::Both);
       p.same(0x0E00001E, data(100, 8));
       p.same(0x0E00001A, Bytes{});
     }},
};

// Runs each case twice, once for JSON and once for text. The JSON is held against what the pair
// expects, and the text is then held against that JSON, so the two formats cannot drift apart.
TEST(VdatDiff, ClassifiesEveryIdAsThePairWasBuilt) {
  for (const PairCase& c : kPairCases) {
    SCOPED_TRACE(c.name);
    ArchivePair pair;
    c.build(pair);

    const VdatRun json_run = diff(pair, {"--json"});
    EXPECT_EQ(json_run.status, pair.expected_status()) << json_run.err;
    const Json doc = Json::parse(json_run.out);
    EXPECT_EQ(doc.at("old"), pair.old_path().string());
    EXPECT_EQ(doc.at("new"), pair.new_path().string());
    // Error texts are taken out so that everything else can be compared exactly. The loop below
    // checks the texts loosely, since only their presence matters here.
    EXPECT_EQ(ArchivePair::without_error_texts(doc), pair.expected_json());
    for (const Json& item : doc.at("unreadable")) {
      EXPECT_THAT(item.at("error").get<std::string>(), MatchesRegex("[A-Za-z]+.*"));
      // An item unreadable on both sides carries a second text under "new_error". With one side
      // unreadable there is only "error", and "side" tells which side it belongs to.
      EXPECT_EQ(item.contains("new_error"), item.at("side") == "both");
    }

    const VdatRun text_run = diff(pair);
    EXPECT_EQ(text_run.status, pair.expected_status());
    // Equal archives print nothing at all, not even a summary of unchanged files, so the line
    // checks below do not apply and the loop moves on to the next case.
    if (pair.expected_status() == 0) {  // the same: nothing to say
      EXPECT_EQ(text_run.out, "");
      EXPECT_EQ(text_run.err, "");
      continue;
    }
    // The summary is the last line. It is checked against the counts in the JSON and then removed,
    // leaving one line per differing file.
    std::vector<std::string> lines = lines_of(text_run.out);
    ASSERT_FALSE(lines.empty());
    const Json& summary = doc.at("summary");
    EXPECT_EQ(lines.back(), fmt::format("summary: {} added, {} removed, {} changed, {} metadata, {} unreadable, "
                                        "{} unchanged",
                                        summary.at("added").get<int>(), summary.at("removed").get<int>(),
                                        summary.at("changed").get<int>(), summary.at("metadata").get<int>(),
                                        summary.at("unreadable").get<int>(), summary.at("unchanged").get<int>()));
    lines.pop_back();
    std::vector<std::string> starts;
    for (const std::string& line : lines) starts.push_back(line.substr(0, 12));
    // Compares order as well as content: one line for each listed id, ascending, with the right
    // mark. This holds because the cases leave the archive headers alone; a header difference
    // would add lines that start with "H".
    EXPECT_EQ(starts, expected_line_starts(doc));
    // Trouble is also said on standard error; differences alone are not trouble.
    EXPECT_EQ(text_run.err.empty(), pair.expected_status() != 2) << text_run.err;
  }
}

TEST(VdatDiff, TextShowsSizesFieldsAndErrorsAtAGlance) {
  ArchivePair pair;
  pair.added(0x01000002, data(10, 1))
      .removed(0x01000003, data(20, 2))
      .changed(0x01000004, data(30, 3), data(31, 3), {.timestamp = 7, .version = 2}, {.timestamp = 8, .version = 2})
      .restamped(0x01000005, data(5, 4), {.bit_flags = 0x10000, .timestamp = 5, .version = 1},
                 {.compressed = true, .timestamp = 6, .version = 1})
      .unreadable(0x01000006, data(40, 5), PairSide::New)
      .same(0x01000007, data(50, 6));
  // Five ids differ and one is the same. The unchanged one gets no line and is only counted, so
  // the output is five file lines and the summary. The exit status is 2, not 1, because one file
  // cannot be read.
  const VdatRun run = diff(pair);
  EXPECT_EQ(run.status, 2);
  const std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 6u) << run.out;
  EXPECT_EQ(lines[0], "A 0x01000002  10 bytes");
  EXPECT_EQ(lines[1], "D 0x01000003  20 bytes");
  // The version is 2 on both sides and is left out: a changed file shows its sizes and only those
  // fields that differ.
  EXPECT_EQ(lines[2], "M 0x01000004  30 -> 31 bytes, timestamp 7 -> 8");
  // Compression shows as bit 0 of bit_flags, so the new value is 0x00000001 while the old one has
  // only 0x00010000. No sizes are given, because the contents are equal.
  EXPECT_EQ(lines[3], "m 0x01000005  bit_flags 0x00010000 -> 0x00000001, timestamp 5 -> 6");
  // In the words the other commands use for a file that cannot be read.
  EXPECT_EQ(lines[4], "! 0x01000006  new: a block lies past the end of the archive file");
  EXPECT_EQ(lines[5], "summary: 1 added, 1 removed, 1 changed, 1 metadata, 1 unreadable, 1 unchanged");
  EXPECT_EQ(run.err, "vdat diff: 1 file(s) could not be read\n");
}

// The unreadable id 0x01000001 lies outside every prefix used below. The expected statuses of 1
// and 0 therefore also prove that trouble outside the prefix does not raise the status to 2.
TEST(VdatDiff, PrefixComparesOnlyTheIdsUnderIt) {
  ArchivePair pair;
  pair.added(0x0E010001, data(10, 1))
      .changed(0x0E010002, data(10, 2), data(11, 2))
      .same(0x0E010003, data(10, 3))
      .removed(0x0E020001, data(10, 4))
      .changed(0x15000001, data(10, 5), data(12, 5))
      .unreadable(0x01000001, data(10, 6), PairSide::Both);

  // The full output expected for one prefix. An empty list of lines stands for no output at all,
  // so it goes with status 0 and has no summary line.
  struct PrefixCase {
    const char* prefix;
    std::vector<std::string> lines;
    int status;
  };
  const PrefixCase cases[] = {
      {"0x0E01",
       {"A 0x0E010001  10 bytes", "M 0x0E010002  10 -> 11 bytes",
        "summary: 1 added, 0 removed, 1 changed, 0 metadata, 0 unreadable, 1 unchanged"},
       1},
      {"0x0E",
       {"A 0x0E010001  10 bytes", "M 0x0E010002  10 -> 11 bytes", "D 0x0E020001  10 bytes",
        "summary: 1 added, 1 removed, 1 changed, 0 metadata, 0 unreadable, 1 unchanged"},
       1},
      {"0x15",
       {"M 0x15000001  10 -> 12 bytes",
        "summary: 0 added, 0 removed, 1 changed, 0 metadata, 0 unreadable, 0 unchanged"},
       1},
      // Nothing under the prefix: the same, however the rest differs.
      {"0x07", {}, 0},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(c.prefix);
    // The same pair is used for each prefix, so only the filter changes. "0x0E" takes in
    // 0x0E020001 as well, while "0x0E01" leaves it out, and the summary counts follow the filter
    // too.
    const VdatRun run = diff(pair, {"--prefix", c.prefix});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(lines_of(run.out), c.lines);
  }
}

TEST(VdatDiff, OutputIsInIdOrderWhateverTheThreads) {
  // Enough ids for many units of work, the differences spread over them,
  // stored in an order other than the ids'.
  ArchivePair pair;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    // 7919 and 3000 share no factor, so the ids from 0x01000000 to 0x01000BB7 each come up exactly
    // once, in scattered order: i = 0 gives 0x01000000 and i = 1 gives 0x0100077F (7919 % 3000 =
    // 1919). A multiplier sharing a factor with 3000 would repeat ids. The largest product, 2999 *
    // 7919, fits in 32 bits.
    const std::uint32_t id = 0x01000000 + ((i * 7919u) % 3000u);
    // Each of the remainders 0 to 3 occurs 31 times below 3000, which gives 31 added, 31 removed,
    // 31 changed and 31 re-stamped files among 2876 equal ones.
    switch (i % 97) {
      case 0:
        pair.added(id, data(20, i));
        break;
      case 1:
        pair.removed(id, data(20, i));
        break;
      case 2:
        pair.changed(id, data(20, i), data(21, i));
        break;
      case 3:
        pair.restamped(id, data(20, i), {.timestamp = i}, {.timestamp = i + 1});
        break;
      default:
        // Every fifth i is stored compressed, so the units of work differ in cost and threads are
        // likely to finish them out of order.
        pair.same(id, data(20, i), {.compressed = i % 5 == 0});
    }
  }
  // The JSON from one thread is checked against what the pair was built to be. The other thread
  // counts then only have to match it byte for byte.
  const VdatRun reference = diff(pair, {"--json", "-j", "1"});
  ASSERT_EQ(reference.status, 1) << reference.err;
  EXPECT_EQ(ArchivePair::without_error_texts(Json::parse(reference.out)), pair.expected_json());
  const VdatRun text_reference = diff(pair, {"-j", "1"});
  // Each count is tried with both spellings of the option, --jobs for the JSON and -j for the
  // text. "0" must be accepted too and give the same output.
  for (const std::string jobs : {"2", "3", "16", "0"}) {
    SCOPED_TRACE(jobs);
    EXPECT_EQ(diff(pair, {"--json", "--jobs", jobs}).out, reference.out);
    EXPECT_EQ(diff(pair, {"-j", jobs}).out, text_reference.out);
  }
}

// --- --records --------------------------------------------------------------

struct RecordCase {
  // One changed file whose two sides are given as raw bytes, together with what --records must say
  // about it in both formats.
  const char* name;
  std::uint32_t id;
  // Kept as bytes rather than as records, so that a case can also hold data that no record encodes
  // to, such as a side cut short.
  Bytes old_bytes;
  Bytes new_bytes;
  const char* type;
  std::vector<std::string> lines;  ///< under the file's line
  // Written without the "text" key, which the test compares with the lines and then removes. Where
  // changes are expected, entry i here belongs to line i above, so the two lists must be kept in
  // the same order.
  Json record_changes;
  Json parse_errors = Json::array();  ///< sides only; the error texts are checked in the text
};

// Each case copies a sample record, edits the copy and encodes both. The samples are shared and
// constant, so edits must go to the copy. The expected lines depend on the values in the samples,
// and changing a sample means changing them here.
std::vector<RecordCase> record_cases() {
  const SampleRecords& s = sample_records();
  std::vector<RecordCase> cases;

  RenderTexture texture = s.render_texture_1;
  texture.unknown = 5;
  // Duplicates are counted one by one. Of the two 0x06000010 only one is expected as added, listed
  // after 0x06000011, so the first is matched with the old list and the second is new.
  texture.textures = {0x06000010, 0x06000011, 0x06000010};
  cases.push_back(
      {"RenderTexture",
       texture.id,
       encode(s.render_texture_1),
       encode(texture),
       "RenderTexture",
       {"    unknown: -1 -> 5", "    textures: added 0x06000011, 0x06000010; removed 0x07000001"},
       Json::array({Json{{"path", "unknown"}, {"old", -1}, {"new", 5}}, Json{{"path", "textures"},
                                                                             {"added", {0x06000011, 0x06000010}},
                                                                             {"removed", {0x07000001}},
                                                                             {"reordered", false}}})});

  QualityFilter filter = s.quality_filter;
  // 17 stays and is not mentioned. The removed element is the largest 32-bit value and must print
  // as 4294967295, not as -1, so it is written as an unsigned literal in the expected JSON.
  filter.int_stat_filter = {17, 18};
  // Holds the same elements as the sample in another order. Nothing is added or removed, and
  // "reordered" is the only sign of the change.
  filter.skill_stat_filter = {53, 52, 51};
  cases.push_back(
      {"QualityFilter",
       filter.id,
       encode(s.quality_filter),
       encode(filter),
       "QualityFilter",
       {"    int_stat_filter: added 18; removed 4294967295",
        "    skill_stat_filter: the same elements in another order"},
       Json::array(
           {Json{{"path", "int_stat_filter"}, {"added", {18}}, {"removed", {4294967295u}}, {"reordered", false}},
            Json{{"path", "skill_stat_filter"},
                 {"added", Json::array()},
                 {"removed", Json::array()},
                 {"reordered", true}}})});

  TabooTable taboo = s.taboo_table;
  // A key found on one side only is reported by the key alone, on the line for entries. Only keys
  // present on both sides, here 2 and 10, are followed into their fields and get paths such as
  // entries[2].unknown2.
  taboo.entries.erase(1);
  taboo.entries[3] = {1, 1, {"x"}};
  taboo.entries[2].unknown2 = 1;
  taboo.entries[10].banned_patterns = {"abc", "e\x01\x7F"};
  cases.push_back({"TabooTable",
                   taboo.id,
                   encode(s.taboo_table),
                   encode(taboo),
                   "TabooTable",
                   {"    entries: added 3; removed 1", "    entries[2].unknown2: 65535 -> 1",
                    "    entries[10].banned_patterns: added \"e\\u{1}\\u{7f}\"; removed \"d\""},
                   Json::array({Json{{"path", "entries"}, {"added", {3}}, {"removed", {1}}, {"reordered", false}},
                                Json{{"path", "entries[2].unknown2"}, {"old", 65535}, {"new", 1}},
                                Json{{"path", "entries[10].banned_patterns"},
                                     {"added", {"e\x01\x7F"}},
                                     {"removed", {"d"}},
                                     {"reordered", false}}})});

  NameFilterTable names = s.name_filter_table;
  // Three edits to the same entry give three separate paths, all with the key 1 in brackets: a
  // number, a string that was empty before, and a list that only loses "ph".
  names.language_data[1].maximum_vowels_in_a_row = 4;
  names.language_data[1].extra_allowed_characters = "'-";
  names.language_data[1].compound_letter_groups = {"th", "ch"};
  cases.push_back({"NameFilterTable",
                   names.id,
                   encode(s.name_filter_table),
                   encode(names),
                   "NameFilterTable",
                   {"    language_data[1].maximum_vowels_in_a_row: 3 -> 4",
                    "    language_data[1].extra_allowed_characters: \"\" -> \"'-\"",
                    "    language_data[1].compound_letter_groups: removed \"ph\""},
                   Json::array({Json{{"path", "language_data[1].maximum_vowels_in_a_row"}, {"old", 3}, {"new", 4}},
                                Json{{"path", "language_data[1].extra_allowed_characters"}, {"old", ""}, {"new", "'-"}},
                                Json{{"path", "language_data[1].compound_letter_groups"},
                                     {"added", Json::array()},
                                     {"removed", {"ph"}},
                                     {"reordered", false}}})});

  BadData bad = s.bad_data;
  // The id inside the record is a field like the others and may differ from the id the file is
  // stored under. Both sides stay stored under the sample's id, so the file counts as changed and
  // not as removed and added.
  bad.id = 0x0E00001B;
  bad.bad.erase(100);
  // The values of this map are plain numbers, so a changed value is folded into the map's own line
  // as "changed 9: 1 -> 2". The TabooTable's entries, which have fields, get a path for each field
  // instead.
  bad.bad[9] = 2;
  bad.bad[7] = 1;
  cases.push_back({"BadData",
                   s.bad_data.id,
                   encode(s.bad_data),
                   encode(bad),
                   "BadData",
                   {"    id: 0x0E00001A -> 0x0E00001B", "    bad: added 7; removed 100; changed 9: 1 -> 2"},
                   Json::array({Json{{"path", "id"}, {"old", 0x0E00001A}, {"new", 0x0E00001B}},
                                Json{{"path", "bad"},
                                     {"added", {7}},
                                     {"removed", {100}},
                                     {"changed", {Json{{"key", 9}, {"old", 1}, {"new", 2}}}}}})});

  // One zero byte after the record makes the file differ while both sides still parse to equal
  // records. The output must say so, or a changed file with no fields listed would look like a
  // mistake.
  Bytes padded = encode(s.bad_data);
  padded.push_back(0);
  cases.push_back({"equal records, other bytes",
                   s.bad_data.id,
                   encode(s.bad_data),
                   padded,
                   "BadData",
                   {"    no field differs (the bytes differ outside the fields)"},
                   Json::array()});

  const Bytes whole = encode(s.quality_filter);
  // Six bytes are too few for a QualityFilter, so parsing runs out of data. The file is still
  // listed as changed with exit status 1, because its bytes were read; only the records cannot be
  // compared.
  const Bytes cut(whole.begin(), whole.begin() + 6);
  cases.push_back({"new side fails to parse",
                   s.quality_filter.id,
                   whole,
                   cut,
                   "QualityFilter",
                   {"    new does not parse as QualityFilter: the data ends too early"},
                   Json::array(),
                   Json::array({Json{{"side", "new"}}})});
  // Both sides fail, each for itself, and the old side is reported first. Neither failure may hide
  // the other.
  cases.push_back({"both sides fail to parse",
                   s.quality_filter.id,
                   Bytes{1, 2},
                   cut,
                   "QualityFilter",
                   {"    old does not parse as QualityFilter: the data ends too early",
                    "    new does not parse as QualityFilter: the data ends too early"},
                   Json::array(),
                   Json::array({Json{{"side", "old"}}, Json{{"side", "new"}}})});
  return cases;
}

TEST(VdatDiffRecords, ListsTheFieldsThatDifferByPath) {
  for (const RecordCase& c : record_cases()) {
    SCOPED_TRACE(c.name);
    ArchivePair pair;
    // The file is compressed on the old side only, so the tool must expand it before parsing. The
    // same choice makes bit_flags differ in the first line of every case.
    pair.changed(c.id, c.old_bytes, c.new_bytes, {.compressed = true}, {});

    const VdatRun run = diff(pair, {"--records"});
    EXPECT_EQ(run.status, 1) << run.err;
    // Stored compressed on the old side only: bit_flags differ too.
    std::vector<std::string> expected = {
        fmt::format("M 0x{:08X}  {} -> {} bytes, bit_flags 0x00000001 -> 0x00000000  {}", c.id, c.old_bytes.size(),
                    c.new_bytes.size(), c.type)};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back("summary: 0 added, 0 removed, 1 changed, 0 metadata, 0 unreadable, 0 unchanged");
    EXPECT_EQ(lines_of(run.out), expected);

    const VdatRun json_run = diff(pair, {"--records", "--json"});
    EXPECT_EQ(json_run.status, 1) << json_run.err;
    // Takes a copy, since the texts checked below are erased from it before the rest is compared
    // as a whole.
    Json item = Json::parse(json_run.out).at("changed").at(0);
    EXPECT_EQ(item.at("type"), c.type);
    // Each change carries the line the text output writes for it.
    Json& changes = item.at("record_changes");
    // Stops the test on a mismatch, because the loop uses the same index for the changes and the
    // expected lines.
    ASSERT_EQ(changes.size(), c.record_changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
      EXPECT_EQ("    " + changes[i].at("text").get<std::string>(), c.lines.at(i));
      changes[i].erase("text");
    }
    EXPECT_EQ(changes, c.record_changes);
    // The error text is checked and erased, which leaves only the side, the form in which the case
    // lists its parse errors.
    for (Json& error : item.at("parse_errors")) {
      EXPECT_EQ(error.at("error"), "the data ends too early");
      error.erase("error");
    }
    EXPECT_EQ(item.at("parse_errors"), c.parse_errors);
  }
}

TEST(VdatDiffRecords, OnlyChangedFilesOfTheParsedTypesAreParsed) {
  const SampleRecords& s = sample_records();
  RenderTexture texture = s.render_texture_2;
  texture.unknown_byte = 1;
  ArchivePair pair;
  // One file for each reason not to parse, plus 0x15000002, the only one that should be parsed:
  // its type is known and its bytes differ.
  pair.changed(0x01000001, data(10, 1), data(10, 2))                            // not a record type
      .restamped(0x15000001, encode(s.render_texture_1), {}, {.timestamp = 1})  // same bytes
      .changed(0x15000002, encode(s.render_texture_2), encode(texture))
      .added(0x0E00001A, encode(s.bad_data));

  const Json doc = Json::parse(diff(pair, {"--records", "--json"}).out);
  const Json& changed = doc.at("changed");
  // Items come in id order, so changed[0] is 0x01000001, which has no record type, and changed[1]
  // is the RenderTexture 0x15000002.
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_FALSE(changed[0].contains("type"));
  EXPECT_EQ(
      changed[1].at("record_changes"),
      Json::array({Json{{"path", "unknown_byte"}, {"old", 255}, {"new", 1}, {"text", "unknown_byte: 255 -> 1"}}}));
  // Both files have ids of parsed types, but one has equal bytes and the other has no second side,
  // so there are no fields to compare.
  EXPECT_FALSE(doc.at("metadata")[0].contains("record_changes"));
  EXPECT_FALSE(doc.at("added")[0].contains("record_changes"));

  // Without --records nothing is parsed.
  const Json plain = Json::parse(diff(pair, {"--json"}).out);
  EXPECT_FALSE(plain.at("changed")[1].contains("type"));
  EXPECT_EQ(ArchivePair::without_error_texts(plain), pair.expected_json());
}

// --- trouble and usage ----------------------------------------------------

TEST(VdatDiff, AnArchiveThatCannotBeOpenedExitsWithTwo) {
  const VdatArchives& archives = VdatArchives::get();
  const std::string good = archives.good.string();
  TempDir dir;
  const std::filesystem::path fifo = dir.file("archive.fifo");
  // Must succeed before going on: without the FIFO the path would simply be missing, and the cases
  // would test a different refusal.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // An empty err means that only the "vdat diff: " prefix is checked. The full message is given
  // where the tool refuses a path because of its file type.
  struct OpenCase {
    std::vector<std::string> paths;
    std::string err;  ///< the whole message, when it is known
  };
  const std::vector<OpenCase> cases = {
      {{good, archives.missing.string()}, ""},
      {{archives.missing.string(), good}, ""},
      {{archives.truncated.string(), good}, ""},
      {{good, archives.good.parent_path().string()}, ""},
      // Refused before either is opened, as every command refuses them: a
      // FIFO would block the open, a device would read as an empty archive.
      {{good, fifo.string()}, "vdat diff: " + fifo.string() + " is not a regular file (it is a FIFO)\n"},
      {{fifo.string(), good}, "vdat diff: " + fifo.string() + " is not a regular file (it is a FIFO)\n"},
      {{good, "/dev/zero"}, "vdat diff: /dev/zero is not a regular file (it is a character device)\n"},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.paths));
    // With either format standard output must stay empty, so a reader of the JSON never gets a
    // partial document when an archive cannot be opened.
    for (const char* format : {"--json", "--records"}) {
      const VdatRun run = run_vdat({"diff", c.paths[0], c.paths[1], format});
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_THAT(run.err, StartsWith("vdat diff: "));
      if (!c.err.empty()) {
        EXPECT_EQ(run.err, c.err);
      }
    }
  }
  // Another command gives the same refusal and differs only in the command name at the start.
  EXPECT_EQ(run_vdat({"cat", fifo.string(), "0x01000001"}).err,
            "vdat cat: " + fifo.string() + " is not a regular file (it is a FIFO)\n");
}

TEST(VdatDiff, UsageErrorsExitWithTwoAndHelpNamesTheExitStatus) {
  const std::string good = VdatArchives::get().good.string();
  // Too few or too many paths, a prefix of five digits, a job count that is not a number, an
  // unknown option, and pairs of output options that exclude each other. The archives are good
  // ones, so the arguments alone must cause the failure.
  const std::vector<std::vector<std::string>> usage_errors = {
      {"diff"},
      {"diff", good},
      {"diff", good, good, good},
      {"diff", good, good, "--prefix", "0x12345"},
      {"diff", good, good, "-j", "many"},
      {"diff", good, good, "--frob"},
      {"diff", good, good, "-q", "--json"},
      {"diff", good, good, "--stat", "--name-only"},
      {"diff", good, good, "--name-only", "--json"},
  };
  for (const auto& args : usage_errors) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const VdatRun run = run_vdat(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }

  // Help that was asked for is a success: it goes to standard output with status 0, unlike the
  // usage errors above, which write to standard error only.
  const VdatRun help = run_vdat({"diff", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: vdat diff"));
  EXPECT_THAT(help.out, HasSubstr("Exit status: 0 the archives hold the same files"));
  EXPECT_THAT(help.out, HasSubstr("1 they differ, 2 usage error, an archive that cannot be opened"));
  EXPECT_THAT(run_vdat({"--help"}).out, HasSubstr("diff"));
}

TEST(VdatDiff, AnArchiveComparedWithItselfIsTheSame) {
  const std::string good = VdatArchives::get().good.string();
  for (const char* listing : {"--records", "--stat", "--name-only", "-q"}) {
    SCOPED_TRACE(listing);
    const VdatRun run = run_vdat({"diff", good, good, listing});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");  // silent, as diff and cmp are
  }
  // JSON is the exception to the silence: a document is written even when nothing differs, so a
  // program reading it can always parse the output.
  const VdatRun json = run_vdat({"diff", good, good, "--json"});
  EXPECT_EQ(json.status, 0);
  // Guards against an empty success: a run that compared no files at all would also exit with 0.
  EXPECT_THAT(Json::parse(json.out).at("summary").at("unchanged").get<int>(), ::testing::Gt(0));
}

// --- the header -------------------------------------------------------------

TEST(VdatDiff, HeaderFieldsThatSayWhichVersionCount) {
  struct HeaderCase {
    const char* name;
    // Edits both headers in place before the archives are compared. Fields left alone are meant to
    // be equal on both sides, so only the edited ones may be reported.
    std::function<void(DatHeader& old_header, DatHeader& new_header)> edit;
    std::vector<std::string> lines;  ///< before the summary; none: the same
    Json header;
  };
  // Pads the text with zero bytes to the field's 16. The text must have at most 16 characters, as
  // the copy does not check. "v1.0" becomes 76 31 2e 30 and twelve zeros, which is the hex
  // expected below.
  const auto text16 = [](std::string_view text) {
    std::array<std::uint8_t, 16> bytes{};
    std::copy(text.begin(), text.end(), bytes.begin());
    return bytes;
  };
  const HeaderCase cases[] = {
      {"an update: game_version and version_string",
       [&](DatHeader& a, DatHeader& b) {
         a.game_version = 1;
         b.game_version = 2;
         a.version_string = text16("v1.0");
         b.version_string = text16("v1.1");
         // Must come after the assignment above, which replaces the whole array. The shown text
         // ends at the first zero and stays "v1.1", while the hex ends in ff.
         b.version_string[15] = 0xFF;  // after the zero: only the hex shows it
       },
       {"H game_version 1 -> 2",
        "H version_string \"v1.0\" -> \"v1.1\" (76312e30000000000000000000000000 -> "
        "76312e310000000000000000000000ff)"},
       Json::array({Json{{"field", "game_version"}, {"old", 1}, {"new", 2}},
                    Json{{"field", "version_string"},
                         {"old", "v1.0"},
                         {"new", "v1.1"},
                         {"old_hex", "76312e30000000000000000000000000"},
                         {"new_hex", "76312e310000000000000000000000ff"}}})},
      {"every other field that counts",
       [](DatHeader& a, DatHeader& b) {
         // Every value is used once, so a field compared with the wrong neighbour or printed under
         // another name would show in the expected lines.
         a.magic = 1, b.magic = 2;
         a.dataset = 3, b.dataset = 4;
         a.subset = 5, b.subset = 6;
         a.master_map_id = 7, b.master_map_id = 8;
         a.engine_version = 9, b.engine_version = 10;
         a.version_minor = 11, b.version_minor = 12;
       },
       {"H magic 1 -> 2", "H dataset 3 -> 4", "H subset 5 -> 6", "H master_map_id 7 -> 8", "H engine_version 9 -> 10",
        "H version_minor 11 -> 12"},
       Json::array(
           {Json{{"field", "magic"}, {"old", 1}, {"new", 2}}, Json{{"field", "dataset"}, {"old", 3}, {"new", 4}},
            Json{{"field", "subset"}, {"old", 5}, {"new", 6}}, Json{{"field", "master_map_id"}, {"old", 7}, {"new", 8}},
            Json{{"field", "engine_version"}, {"old", 9}, {"new", 10}},
            Json{{"field", "version_minor"}, {"old", 11}, {"new", 12}}})},
      // Where things lie and the LRU bookkeeping change with any rewrite.
      {"layout and bookkeeping only",
       [](DatHeader& a, DatHeader& b) {
         b.block_size = 512;
         a.free_head = 1, b.free_head = 2;
         a.free_tail = 3, b.free_tail = 4;
         a.free_count = 5, b.free_count = 6;
         a.new_lru = 7, b.new_lru = 8;
         a.old_lru = 9, b.old_lru = 10;
         a.use_lru = 11, b.use_lru = 12;
       },
       {},
       Json::array()},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ArchivePair pair;
    c.edit(pair.old_header(), pair.new_header());
    // The one file is equal on both sides, so any difference comes from the header alone. It also
    // gives the prefix run below something to compare, and at 3000 bytes it cannot fit in a single
    // 512-byte block.
    pair.same(0x01000001, data(3000, 1));
    const bool same = c.lines.empty();

    const VdatRun run = diff(pair);
    // A header difference is enough for status 1, even though every file is unchanged and the
    // summary counts no difference.
    EXPECT_EQ(run.status, same ? 0 : 1) << run.err;
    std::vector<std::string> expected = c.lines;
    if (!same) expected.push_back("summary: 0 added, 0 removed, 0 changed, 0 metadata, 0 unreadable, 1 unchanged");
    EXPECT_EQ(lines_of(run.out), expected);

    const VdatRun json = diff(pair, {"--json"});
    EXPECT_EQ(json.status, same ? 0 : 1);
    // Each change carries the line the text output writes for it.
    Json header = Json::parse(json.out).at("header");
    ASSERT_EQ(header.size(), c.header.size());
    for (std::size_t i = 0; i < header.size(); ++i) {
      EXPECT_EQ("H " + header[i].at("text").get<std::string>(), c.lines.at(i));
      header[i].erase("text");
    }
    EXPECT_EQ(header, c.header);

    // A prefix asks about the files under it only.
    const VdatRun under_prefix = diff(pair, {"--prefix", "0x01"});
    // Holds for the first two cases as well, whose headers differ: with a prefix the header is
    // neither reported nor counted in the status.
    EXPECT_EQ(under_prefix.status, 0);
    EXPECT_EQ(under_prefix.out, "");
  }
}

// --- what is listed -----------------------------------------------------------

TEST(VdatDiff, QuietStatAndNameOnlyListLessOfTheSame) {
  const SampleRecords& s = sample_records();
  RenderTexture texture = s.render_texture_2;
  texture.unknown_byte = 1;
  ArchivePair pair;
  // Covers ids with and without a record type, and adds a header difference below, so that each
  // listing shows what it keeps and what it leaves out.
  pair.added(0x01000002, data(10, 1))
      .removed(0x01000003, data(20, 2))
      .changed(0x15000002, encode(s.render_texture_2), encode(texture))
      .restamped(0x15000001, encode(s.render_texture_1), {}, {.timestamp = 1})
      .changed(0x0E00001A, encode(s.bad_data), data(12, 3))
      .same(0x01000007, data(50, 6));
  pair.old_header().game_version = 1;
  pair.new_header().game_version = 2;

  const VdatRun quiet = diff(pair, {"--quiet"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(diff(pair, {"-q"}).out, "");

  const VdatRun names = diff(pair, {"--name-only"});
  EXPECT_EQ(names.status, 1);
  // Only ids, in ascending order and without marks. The summary and the header difference are left
  // out, so the output can be fed to another command line by line.
  EXPECT_EQ(lines_of(names.out),
            (std::vector<std::string>{"0x01000002", "0x01000003", "0x0E00001A", "0x15000001", "0x15000002"}));

  const VdatRun stat = diff(pair, {"--stat"});
  EXPECT_EQ(stat.status, 1);
  // Files are counted by type, and ids without one go under "(other)". The unchanged file appears
  // only in the summary. For the header the names of the differing fields are given, not their
  // values.
  EXPECT_EQ(lines_of(stat.out), (std::vector<std::string>{
                                    "type                  added    removed    changed   metadata unreadable",
                                    "BadData                   0          0          1          0          0",
                                    "RenderTexture             0          0          1          1          0",
                                    "(other)                   1          1          0          0          0",
                                    "header: 1 field(s) differ: game_version",
                                    "summary: 1 added, 1 removed, 2 changed, 1 metadata, 0 unreadable, 1 unchanged",
                                }));
}

// --- memory -------------------------------------------------------------------

TEST(VdatDiff, RunningOutOfMemoryIsTroubleNeverADifferenceNorAnAbort) {
  if (!kCanCapAddressSpace) GTEST_SKIP() << "sanitizers cannot run under an address-space cap";
  // A large list of changes to build: every id of a long texture list moved
  // to another, in several changed records.
  RenderTexture old_texture = sample_records().render_texture_1;
  // Copied before the lists are cleared, so the two records agree in every other field and differ
  // in their textures only.
  RenderTexture new_texture = old_texture;
  old_texture.textures.clear();
  new_texture.textures.clear();
  // The old ids run from 0x06000000 and the new ones from 0x07000000. The ranges do not meet, so
  // each record has 100,000 elements removed and 100,000 added, with none in common to shorten the
  // list.
  for (std::uint32_t i = 0; i < 100'000; ++i) {
    old_texture.textures.push_back(0x06000000 + i);
    new_texture.textures.push_back(0x07000000 + i);
  }
  ArchivePair pair;
  for (std::uint32_t k = 0; k < 2; ++k) {
    // Each record carries the id it is stored under, the same on both sides, so the id field adds
    // no difference.
    old_texture.id = new_texture.id = 0x15000001 + k;
    pair.changed(old_texture.id, encode(old_texture), encode(new_texture));
  }
  const std::vector<std::string> args = {"diff", "--json", "--records", pair.old_path().string(),
                                         pair.new_path().string()};
  // A single cap may end either way, depending on the system. The two flags make sure that the
  // range of caps as a whole reached both outcomes.
  bool saw_trouble = false;
  bool saw_difference = false;
  // Lists are compared by positions and written as they go, so a tight cap
  // is needed for trouble; below some the loader itself finds no room.
  for (const std::uint64_t cap :
       std::initializer_list<std::uint64_t>{8, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 72, 80, 96, 1024}) {
    SCOPED_TRACE(fmt::format("{} MiB", cap));
    const VdatRun run = run_vdat_capped(cap, args);
    // The dynamic loader failed before the tool's own code ran, so this cap says nothing about the
    // tool and is skipped.
    if (run.status == 127 && run.err.find("while loading shared libraries") != std::string::npos) continue;
    // No signal means that the process ended by itself. An allocation failure that nobody caught
    // would abort it and show up here.
    EXPECT_EQ(run.signal, 0) << run.err;
    const int status = run.status;
    const std::string& err = run.err;
    // 1 only when all was written; anything short of that is 2, said as vdat diff.
    if (status == 2) {
      EXPECT_THAT(err, StartsWith("vdat diff: ")) << err;
      saw_trouble = true;
    } else {
      // Status 0 would be just as wrong as a crash: it would call the archives the same after a
      // failure.
      EXPECT_EQ(status, 1) << err;
      EXPECT_EQ(err, "");  // all written: nothing went wrong
      saw_difference = saw_difference || status == 1;
    }
  }
  // Without these two checks the test would pass even if the caps were all too large to cause
  // trouble, or all too small for a complete run.
  EXPECT_TRUE(saw_trouble);
  EXPECT_TRUE(saw_difference);
}

}  // namespace
}  // namespace vennick::dat::testing
