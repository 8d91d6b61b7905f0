// vdat grep: text in the records of each type, --bytes in every file, --id,
// the counts, the file lists and JSON lines, several archives, the exit
// statuses, and archive text escaped and cut short as it is printed.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "run_vdat.hpp"
#include "support/temp_dir.hpp"
#include "vdat_archives.hpp"
#include "writer/archive_writer.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;
using Args = std::vector<std::string>;

constexpr std::uint32_t kPlainFile = 0x06000001;
/// A long pattern of the hostile archive, a needle in its middle.
const std::string kLongPattern = std::string(50'000, 'x') + "NEEDLE" + std::string(50'000, 'y');

/// Bytes found twice in a plain file and once in a RenderTexture's texture
/// list (0xEFBEADDE, stored little-endian), beside hostile strings.
struct GrepArchive {
  TempDir dir;
  std::string path = dir.file("grep.dat").string();

  GrepArchive() {
    ArchiveBuilder builder;
    builder.add_file(kPlainFile, Bytes{0x00, 0x11, 0xDE, 0xAD, 0xBE, 0xEF, 0x22, 0xDE, 0xAD, 0xBE, 0xEF});
    builder.add_file(kRenderTexture1, encode(RenderTexture{kRenderTexture1, 0, 0, {0xEFBEADDE}}));
    const TabooTable taboo{kTabooTable,
                           {{1,
                             {0,
                              0,
                              {"\x1B[31mred",
                               "rtl\xE2\x80\xAE"
                               "evil"}}},
                            {2, {0, 0, {kLongPattern}}}}};
    builder.add_file(kTabooTable, encode(taboo), {.compressed = true});
    builder.write(path);
  }
};

const GrepArchive& grep_archive() {
  static const GrepArchive archive;
  return archive;
}

struct GrepCase {
  Args args;  ///< after "grep"; "GOOD" and "GREP" stand for the archives
  int status;
  std::string out;
};

Args with_archives(const Args& args) {
  Args full{"grep"};
  for (const std::string& arg : args) {
    full.push_back(arg == "GOOD" ? VdatArchives::get().good.string() : arg == "GREP" ? grep_archive().path : arg);
  }
  return full;
}

void expect_cases(const std::vector<GrepCase>& cases) {
  for (const GrepCase& c : cases) {
    const Args args = with_archives(c.args);
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const VdatRun run = run_vdat(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

TEST(VdatGrep, FindsTextInEachRecordType) {
  expect_cases({
      {{"abc", "GOOD"}, 0, "0x0E00001E:entries[10].banned_patterns[0]:abc\n"},
      {{"0x06000010", "GOOD"}, 0, "0x15000001:textures[0]:0x06000010\n"},
      {{"^-1$", "GOOD"}, 0, "0x15000001:unknown:-1\n"},
      {{"^5[12]$", "GOOD"}, 0, "0x0E010001:skill_stat_filter[0]:51\n0x0E010001:skill_stat_filter[1]:52\n"},
      {{"^ph$", "GOOD"}, 0, "0x0E000020:language_data[1].compound_letter_groups[2]:ph\n"},
      {{"^100$", "GOOD"}, 0, "0x0E00001A:bad[100].key:100\n"},
      {{"^65535$", "GOOD"}, 0, "0x0E00001E:entries[2].unknown2:65535\n"},
      // A regular expression unless -F; -i folds case beyond ASCII.
      {{"a.c", "GOOD"}, 0, "0x0E00001E:entries[10].banned_patterns[0]:abc\n"},
      {{"-F", "a.c", "GOOD"}, 1, ""},
      {{"-i", "CAF\xC3\x89", "GOOD"}, 0, "0x0E00001E:entries[2].banned_patterns[0]:caf\xC3\xA9\n"},
      // Strings are searched decoded and printed escaped.
      {{"-F", "quote\"", "GOOD"}, 0, "0x0E00001E:entries[2].banned_patterns[1]:\"tab\\tquote\\\"\"\n"},
      // Labels and counts are not values.
      {{"textures", "GOOD"}, 1, ""},
      {{"abc", "--type", "RenderTexture", "GOOD"}, 1, ""},
      {{"abc", "--type", "RenderTexture", "--type", "TabooTable", "GOOD"},
       0,
       "0x0E00001E:entries[10].banned_patterns[0]:abc\n"},
      {{"nothing like this", "GOOD"}, 1, ""},
  });
}

TEST(VdatGrep, FindsBytesAndIds) {
  expect_cases({
      {{"--bytes", "deadbeef", "GREP"},
       0,
       "0x06000001:@2:0011 [deadbeef] 22deadbeef\n"
       "0x06000001:@7:0011deadbeef22 [deadbeef]\n"
       "0x15000001:@13:0000000001000000 [deadbeef]\n"},
      {{"--bytes", "DE AD be ef", "--type", "other", "GREP"},
       0,
       "0x06000001:@2:0011 [deadbeef] 22deadbeef\n0x06000001:@7:0011deadbeef22 [deadbeef]\n"},
      {{"-c", "--bytes", "0xdeadbeef", "GREP"}, 0, "0x06000001:2\n0x15000001:1\n"},
      {{"-l", "--bytes", "deadbeef", "GREP"}, 0, "0x06000001\n0x15000001\n"},
      {{"--bytes", "deadbeef00", "GREP"}, 1, ""},
      // Any u32 field: texture ids, map keys, u32 values; a u16 (unknown2 7)
      // is not one, nor a record's own id.
      {{"--id", "0x06000010", "GOOD"}, 0, "0x15000001:textures[0]:0x06000010\n"},
      {{"--id", "5", "GOOD"},
       0,
       "0x0E00001A:bad[5].key:5\n0x0E00001E:entries[10].unknown1:5\n"
       "0x0E000020:language_data[1].vowel_containing_substring_length:5\n"},
      {{"--id", "7", "GOOD"}, 1, ""},
      {{"--id", "0x0E00001E", "GOOD"}, 1, ""},
      {{"-c", "--id", "1", "GOOD"}, 0, "0x0E00001A:3\n0x0E00001E:1\n0x0E000020:1\n"},
  });
}

TEST(VdatGrep, SeveralArchivesNameTheirMatches) {
  const std::string good = VdatArchives::get().good.string();
  const std::string grep = grep_archive().path;
  expect_cases({
      {{"-l", "abc|red", "GOOD", "GREP"}, 0, fmt::format("{}:0x0E00001E\n{}:0x0E00001E\n", good, grep)},
      {{"-c", "--id", "0xEFBEADDE", "GOOD", "GREP"}, 0, fmt::format("{}:0x15000001:1\n", grep)},
  });
}

TEST(VdatGrep, JsonLines) {
  const std::string grep = grep_archive().path;
  const struct {
    Args args;
    std::vector<Json> lines;
  } cases[] = {
      {{"abc", "GOOD"},
       {{{"archive", VdatArchives::get().good.string()},
         {"id", kTabooTable},
         {"type", "TabooTable"},
         {"path", "entries[10].banned_patterns[0]"},
         {"value", "abc"},
         {"start", 0},
         {"end", 3},
         {"whole", true}}}},
      {{"--bytes", "deadbeef", "--type", "RenderTexture", "GREP"},
       {{{"archive", grep}, {"id", kRenderTexture1}, {"type", "RenderTexture"}, {"offset", 13}, {"length", 4}}}},
      {{"-c", "--bytes", "deadbeef", "GREP"},
       {{{"archive", grep}, {"id", kPlainFile}, {"type", nullptr}, {"count", 2}},
        {{"archive", grep}, {"id", kRenderTexture1}, {"type", "RenderTexture"}, {"count", 1}}}},
      {{"-l", "evil", "GREP"}, {{{"archive", grep}, {"id", kTabooTable}, {"type", "TabooTable"}}}},
      // The raw text, in JSON's own escaping.
      {{"evil", "GREP"},
       {{{"archive", grep},
         {"id", kTabooTable},
         {"type", "TabooTable"},
         {"path", "entries[1].banned_patterns[1]"},
         {"value",
          "rtl\xE2\x80\xAE"
          "evil"},
         {"start", 6},
         {"end", 10},
         {"whole", true}}}},
  };
  for (const auto& c : cases) {
    Args args = with_archives(c.args);
    args.push_back("--json");
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const VdatRun run = run_vdat(args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::vector<Json> parsed;
    for (std::string line; std::getline(lines, line);) parsed.push_back(Json::parse(line));
    EXPECT_EQ(parsed, c.lines);
  }
}

// Control and invisible format characters come out escaped, as vdat prints
// all archive text; a match in a value of 100 KB prints a short excerpt.
TEST(VdatGrep, EscapesArchiveTextAndCutsLongValues) {
  expect_cases({
      {{"red", "GREP"}, 0, "0x0E00001E:entries[1].banned_patterns[0]:\"\\u{1b}[31mred\"\n"},
      {{"evil", "GREP"}, 0, "0x0E00001E:entries[1].banned_patterns[1]:\"rtl\\u{202e}evil\"\n"},
  });
  const VdatRun run = run_vdat(with_archives({"NEEDLE", "GREP"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, fmt::format("0x0E00001E:entries[2].banned_patterns[0]:...{}NEEDLE{}...\n", std::string(80, 'x'),
                                 std::string(80, 'y')));
  // A match as long as the value shows a bounded part of it.
  const VdatRun whole = run_vdat(with_archives({"x+NEEDLEy+", "GREP"}));
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_LT(whole.out.size(), 400u);
}

TEST(VdatGrep, StatusTwoOnTroubleEvenWhenSomethingIsFound) {
  const VdatArchives& archives = VdatArchives::get();
  const struct {
    Args args;
    std::string out;
    std::vector<std::string> messages;
  } cases[] = {
      {{"grep", "abc", archives.good.string(), archives.missing.string()},
       fmt::format("{}:0x0E00001E:entries[10].banned_patterns[0]:abc\n", archives.good.string()),
       {"vdat grep: cannot open"}},
      // 0x15000002's chain runs past the end; 0x0E010002 is cut short.
      {{"grep", "0x07000001", archives.bad.string()},
       "0x15000001:textures[1]:0x07000001\n",
       {"vdat grep: cannot read file 0x15000002", "vdat grep: file 0x0E010002 does not parse as QualityFilter"}},
      {{"grep", "--bytes", "00", "--type", "TabooTable", archives.short_expansion.string()},
       "",
       {"vdat grep: file 0x0E00001E expands to"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const VdatRun run = run_vdat(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, c.out);
    for (const std::string& message : c.messages) EXPECT_THAT(run.err, HasSubstr(message));
  }
}

TEST(VdatGrep, UsageErrors) {
  const std::string good = VdatArchives::get().good.string();
  const struct {
    Args args;
    std::string message;
  } cases[] = {
      {{"grep", "abc"}, "vdat grep: ARCHIVE is required"},
      {{"grep", "a(", good}, "vdat grep: bad PATTERN 'a(': missing ): a("},
      {{"grep", "--bytes", "dea", good}, "vdat grep: --bytes 'dea': expected hex digits, two for each byte"},
      {{"grep", "--bytes", "", good}, "vdat grep: --bytes '': expected at least one byte"},
      {{"grep", "--id", "0xZZ", good}, "'0xZZ' is not a file id"},
      {{"grep", "abc", "--type", "Texture", good}, "'Texture' is not a record type"},
      {{"grep", "-i", "--bytes", "00", good}, "--bytes and --ignore-case cannot be given together"},
      {{"grep", "-c", "-l", "abc", good}, "--count and --files-with-matches cannot be given together"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const VdatRun run = run_vdat(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(c.message));
  }
}

// Entries pointed at one chain, their sizes adding up past the archive:
// nothing is read unless --allow-overlap asks for it.
TEST(VdatGrep, RefusesChainsSharedPastTheArchive) {
  TempDir dir;
  ArchiveBuilder builder;
  for (std::uint32_t i = 0; i < 8; ++i) builder.add_file(0x06000001 + i, patterned_bytes(3000, i));
  ArchiveImage image = builder.build();
  const std::uint32_t chain = image.file(0x06000001).entry.offset;
  for (std::uint32_t i = 2; i <= 8; ++i) {
    image.patch_entry(0x06000000 + i, EntryField::Offset, chain);
    image.patch_entry(0x06000000 + i, EntryField::Size, 1u << 20);
  }
  const std::string bomb = dir.file("bomb.dat").string();
  image.write(bomb);
  const VdatRun refused = run_vdat({"grep", "--bytes", "00", bomb});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err, HasSubstr("reading every file would read 7343032 bytes of an archive of"));
  const VdatRun allowed = run_vdat({"grep", "-l", "--bytes", "00", bomb, "--allow-overlap"});
  EXPECT_THAT(allowed.out, HasSubstr("0x06000001\n"));
  EXPECT_THAT(allowed.err, Not(HasSubstr("overlap")));
}

// -q writes nothing and ends the search at the first match (status 0, even
// after trouble; the files after it are not read, so their troubles are not
// reported); -s keeps troubles off standard error but not out of the status.
TEST(VdatGrep, QuietAndNoMessages) {
  const VdatArchives& archives = VdatArchives::get();
  const std::string good = archives.good.string();
  const std::string bad = archives.bad.string();
  const std::string missing = archives.missing.string();
  const struct {
    Args args;
    int status;
    std::string out;
    std::vector<std::string> messages;  ///< in standard error; none: it is empty
  } cases[] = {
      {{"-q", "abc", good}, 0, "", {}},
      {{"-q", "nothing like this", good}, 1, "", {}},
      {{"--quiet", "--bytes", "deadbeef", grep_archive().path}, 0, "", {}},
      {{"-q", "-c", "--id", "5", good}, 0, "", {}},
      // bad: 0x0E010002 does not parse, 0x15000001 matches, 0x15000002 cannot be read.
      {{"-q", "0x07000001", bad}, 0, "", {"does not parse as QualityFilter"}},
      {{"-q", "-s", "0x07000001", bad}, 0, "", {}},
      {{"-q", "nothing like this", bad}, 2, "", {"does not parse as QualityFilter", "cannot read file 0x15000002"}},
      {{"-q", "abc", missing, good}, 0, "", {"vdat grep: cannot open"}},
      {{"-q", "abc", good, missing}, 0, "", {}},
      {{"-s", "0x07000001", bad}, 2, "0x15000001:textures[1]:0x07000001\n", {}},
      {{"-s", "-l", "abc", good, missing}, 2, good + ":0x0E00001E\n", {}},
      {{"-s", "abc", good}, 0, "0x0E00001E:entries[10].banned_patterns[0]:abc\n", {}},
      {{"-l", "--bytes", "de", grep_archive().path}, 0, "0x06000001\n0x15000001\n", {}},
  };
  for (const auto& c : cases) {
    Args args{"grep"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const VdatRun run = run_vdat(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    if (c.messages.empty()) {
      EXPECT_EQ(run.err, "");
    }
    for (const std::string& message : c.messages) EXPECT_THAT(run.err, HasSubstr(message));
  }
  EXPECT_THAT(run_vdat({"grep", "-q", "0x07000001", bad}).err, Not(HasSubstr("0x15000002")));
}

// Files whose output is many times what is held of one file, and of the
// files waiting for their turn: the same output, in id order, on any number
// of threads.
TEST(VdatGrep, LargeOutputIsTheSameOnAnyThreads) {
  TempDir dir;
  ArchiveBuilder builder;
  constexpr std::uint32_t kFiles = 6;
  for (std::uint32_t i = 0; i < kFiles; ++i) builder.add_file(0x06000001 + i, Bytes(40'000 + i, 0));
  const std::string path = dir.file("zeros.dat").string();
  builder.write(path);
  const VdatRun one = run_vdat({"grep", "--bytes", "00", path, "-j", "1"});
  const VdatRun many = run_vdat({"grep", "--bytes", "00", path, "-j", "4"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, many.out);
  EXPECT_EQ(std::ranges::count(one.out, '\n'), kFiles * 40'000 + 15);
  EXPECT_THAT(one.out, HasSubstr("0x06000006:@40004:0000000000000000 [00]\n"));
}

// The output is the same on one thread as on many.
TEST(VdatGrep, OutputDoesNotDependOnTheThreads) {
  const std::string good = VdatArchives::get().good.string();
  const VdatRun one = run_vdat({"grep", ".", good, "-j", "1"});
  const VdatRun many = run_vdat({"grep", ".", good, "-j", "8"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, many.out);
  EXPECT_THAT(one.out, HasSubstr("0x15000001:id:0x15000001\n0x15000001:unknown:-1\n"));
}

}  // namespace
}  // namespace vennick::dat::testing
