// vdat show and verify: records printed as text and JSON (read back and
// compared field by field with the records the archives were written from),
// and the rules verify applies to every record.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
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
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;
using Keys = std::vector<std::string>;

// Collects the member names of an object in the order they stand in the document. Json is
// ordered_json, which keeps insertion order where the default nlohmann type sorts its keys, so
// comparing this list checks the order of the output as well as its names. A missing or extra
// field fails the comparison too.
Keys keys_of(const Json& object) {
  Keys keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

/// A number that must be written as an unsigned JSON number.
std::uint32_t u32(const Json& j) {
  // The parser stores a number without a sign as unsigned and one such as -1 as signed. Asking get
  // for a uint32 would quietly turn -1 into 4294967295, so the kind of number is checked first.
  EXPECT_TRUE(j.is_number_unsigned()) << j.dump();
  return j.get<std::uint32_t>();
}

// Goes element by element through u32 rather than converting the whole array with a single get, so
// a negative, fractional or quoted element is reported instead of being converted. An empty array
// gives an empty vector.
std::vector<std::uint32_t> u32_list(const Json& j) {
  std::vector<std::uint32_t> values;
  for (const Json& v : j) values.push_back(u32(v));
  return values;
}

/// Runs show --json on the good archive and checks the envelope.
Json show_record(std::uint32_t id, const std::string& type) {
  // The id goes in as eight hex digits with a 0x prefix; other tests here pass it in decimal.
  const VdatRun run = run_vdat({"show", VdatArchives::get().good.string(), fmt::format("0x{:08X}", id), "--json"});
  // These are EXPECT checks because the ASSERT macros return without a value and so do not compile
  // in a function returning Json. After a failed run the code carries on, and Json::parse throws
  // if the output is not JSON, which also fails the test.
  EXPECT_EQ(run.status, 0) << run.err;
  const Json doc = Json::parse(run.out);
  // The parentheses around Keys are needed: the preprocessor does not treat braces as grouping, so
  // the commas in the list would otherwise split the macro's arguments.
  EXPECT_EQ(keys_of(doc), (Keys{"id", "type", "record"}));
  EXPECT_EQ(u32(doc.at("id")), id);
  EXPECT_EQ(doc.at("type"), type);
  return doc.at("record");
}

// --- show -----------------------------------------------------------------

TEST(VdatShow, RenderTextureAsJson) {
  // Both samples go through the same round trip: the JSON is turned back into a RenderTexture and
  // compared as a whole with the record the archive was written from, so the expected values are
  // not repeated here.
  for (const RenderTexture& expected : {sample_records().render_texture_1, sample_records().render_texture_2}) {
    const Json r = show_record(expected.id, "RenderTexture");
    EXPECT_EQ(keys_of(r), (Keys{"id", "unknown", "unknown_byte", "textures"}));
    // This field is signed, and the first sample holds -1, so the u32 helper does not fit.
    // is_number_integer accepts signed and unsigned numbers but rejects a fraction such as 1.0.
    ASSERT_TRUE(r.at("unknown").is_number_integer());
    const RenderTexture actual{u32(r.at("id")), r.at("unknown").get<std::int32_t>(),
                               static_cast<std::uint8_t>(u32(r.at("unknown_byte"))), u32_list(r.at("textures"))};
    EXPECT_EQ(actual, expected);
  }
}

// Reads each of the eleven lists into the member of the same name. A list printed under another's
// name would show up in the final comparison wherever the two lists differ in the sample.
TEST(VdatShow, QualityFilterAsJson) {
  const Json r = show_record(kQualityFilter1, "QualityFilter");
  EXPECT_EQ(keys_of(r), (Keys{"id", "int_stat_filter", "int64_stat_filter", "bool_stat_filter", "float_stat_filter",
                              "did_stat_filter", "iid_stat_filter", "string_stat_filter", "position_stat_filter",
                              "attribute_stat_filter", "attribute_2nd_stat_filter", "skill_stat_filter"}));
  // Members are set by name rather than by position, since the eleven lists share one element type
  // and a swapped pair in an initializer would still compile.
  QualityFilter actual;
  actual.id = u32(r.at("id"));
  actual.int_stat_filter = u32_list(r.at("int_stat_filter"));
  actual.int64_stat_filter = u32_list(r.at("int64_stat_filter"));
  actual.bool_stat_filter = u32_list(r.at("bool_stat_filter"));
  actual.float_stat_filter = u32_list(r.at("float_stat_filter"));
  actual.did_stat_filter = u32_list(r.at("did_stat_filter"));
  actual.iid_stat_filter = u32_list(r.at("iid_stat_filter"));
  actual.string_stat_filter = u32_list(r.at("string_stat_filter"));
  actual.position_stat_filter = u32_list(r.at("position_stat_filter"));
  actual.attribute_stat_filter = u32_list(r.at("attribute_stat_filter"));
  actual.attribute_2nd_stat_filter = u32_list(r.at("attribute_2nd_stat_filter"));
  actual.skill_stat_filter = u32_list(r.at("skill_stat_filter"));
  EXPECT_EQ(actual, sample_records().quality_filter);
}

// JSON object keys are strings, so the numeric entry keys are printed in decimal and turned back
// with stoul. The sample's keys 1, 2 and 10 tell the two possible orders apart: sorted as text
// they would come out as 1, 10, 2.
TEST(VdatShow, TabooTableAsJsonWithDecimalKeysInNumericOrder) {
  const Json r = show_record(kTabooTable, "TabooTable");
  EXPECT_EQ(keys_of(r), (Keys{"id", "entries"}));
  EXPECT_EQ(keys_of(r.at("entries")), (Keys{"1", "2", "10"}));
  TabooTable actual;
  actual.id = u32(r.at("id"));
  for (const auto& [key, entry] : r.at("entries").items()) {
    EXPECT_EQ(keys_of(entry), (Keys{"unknown1", "unknown2", "banned_patterns"}));
    // The braces fill the entry by position: two numbers, then the patterns. The second number is
    // read as 32 bits and narrowed to the 16 bits the record stores; the sample's 65535 is the
    // largest value that fits.
    actual.entries[static_cast<std::uint32_t>(std::stoul(key))] = {
        u32(entry.at("unknown1")), static_cast<std::uint16_t>(u32(entry.at("unknown2"))),
        entry.at("banned_patterns").get<std::vector<std::string>>()};
  }
  EXPECT_EQ(actual, sample_records().taboo_table);
}

// Rebuilds the table from its JSON, one language at a time, and compares it with the sample. The
// field names are checked for every language, so their order is pinned as well.
TEST(VdatShow, NameFilterTableAsJson) {
  const Json r = show_record(kNameFilterTable, "NameFilterTable");
  EXPECT_EQ(keys_of(r), (Keys{"id", "language_data"}));
  NameFilterTable actual;
  actual.id = u32(r.at("id"));
  for (const auto& [key, d] : r.at("language_data").items()) {
    EXPECT_EQ(keys_of(d), (Keys{"maximum_same_characters_in_a_row", "maximum_vowels_in_a_row",
                                "first_n_characters_must_have_a_vowel", "vowel_containing_substring_length",
                                "extra_allowed_characters", "compound_letter_groups"}));
    // Initialized by position: the four numeric limits share a type, so they must stay in the
    // order the struct declares them. A swapped pair would compile and show up as a mismatch in
    // the comparison below.
    actual.language_data[static_cast<std::uint32_t>(std::stoul(key))] = {
        u32(d.at("maximum_same_characters_in_a_row")),
        u32(d.at("maximum_vowels_in_a_row")),
        u32(d.at("first_n_characters_must_have_a_vowel")),
        u32(d.at("vowel_containing_substring_length")),
        d.at("extra_allowed_characters").get<std::string>(),
        d.at("compound_letter_groups").get<std::vector<std::string>>()};
  }
  EXPECT_EQ(actual, sample_records().name_filter_table);
}

TEST(VdatShow, BadDataAsJson) {
  const Json r = show_record(kBadData, "BadData");
  EXPECT_EQ(keys_of(r), (Keys{"id", "bad"}));
  // As text these keys would sort as 100, 5, 9, so the expected order again requires a numeric
  // sort.
  EXPECT_EQ(keys_of(r.at("bad")), (Keys{"5", "9", "100"}));
  BadData actual;
  actual.id = u32(r.at("id"));
  for (const auto& [key, value] : r.at("bad").items())
    actual.bad[static_cast<std::uint32_t>(std::stoul(key))] = u32(value);
  EXPECT_EQ(actual, sample_records().bad_data);
}

// Pins the whole text output, so spacing, order and line ends all count. Entry 2 covers the
// largest 32-bit and 16-bit values and the quoting rules: the accented letter passes through as
// UTF-8, while the tab and the double quote are written as backslash escapes. An entry without
// patterns prints a count of 0 and no lines below it.
TEST(VdatShow, TabooTableAsText) {
  const VdatRun run = run_vdat({"show", VdatArchives::get().good.string(), "0x0E00001E"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "file: 0x0E00001E\n"
            "type: TabooTable\n"
            "id: 0x0E00001E\n"
            "entries: 3\n"
            "  1: unknown1=0 unknown2=0 banned_patterns: 0\n"
            "  2: unknown1=4294967295 unknown2=65535 banned_patterns: 2\n"
            "    \"caf\xC3\xA9\"\n"
            "    \"tab\\tquote\\\"\"\n"
            "  10: unknown1=5 unknown2=7 banned_patterns: 2\n"
            "    \"abc\"\n"
            "    \"d\"\n");
}

// Strings holding C1 controls, bidirectional overrides and other invisible
// format characters come out escaped in text; JSON carries them as JSON does.
TEST(VdatShow, TextEscapesControlAndFormatCharacters) {
  // The literal is split because a hex escape takes in every hex digit that follows: \x9B directly
  // before 2J would be read as \x9B2, and \xAE before cba would swallow those letters. Decoded,
  // the string is a, U+009B, 2J, U+202E, cba, U+0081, U+200B.
  const std::string hostile =
      "a\xC2\x9B"
      "2J\xE2\x80\xAE"
      "cba\xC2\x81\xE2\x80\x8B";
  TabooTable taboo{kTabooTable, {{1, {0, 0, {hostile}}}}};
  NameFilterTable names = sample_records().name_filter_table;
  // This changes a copy of the sample table, so the shared records stay as they are for the other
  // tests. Language 1 has to exist, since at throws on a missing key. The added characters are
  // U+FEFF and U+2066 here and U+200F in the group below.
  names.language_data.at(1).extra_allowed_characters = "\xEF\xBB\xBF\xE2\x81\xA6x";
  names.language_data.at(1).compound_letter_groups = {"t\xE2\x80\x8Fh"};
  ArchiveBuilder builder;
  builder.add_file(kTabooTable, encode(taboo));
  builder.add_file(kNameFilterTable, encode(names));
  TempDir dir;
  builder.write(dir.file("archive.dat"));
  const std::string archive = dir.file("archive.dat").string();

  const VdatRun taboo_text = run_vdat({"show", archive, "0x0E00001E"});
  ASSERT_EQ(taboo_text.status, 0) << taboo_text.err;
  EXPECT_THAT(taboo_text.out, HasSubstr("    \"a\\u{9b}2J\\u{202e}cba\\u{81}\\u{200b}\"\n"));
  const VdatRun names_text = run_vdat({"show", archive, "0x0E000020"});
  ASSERT_EQ(names_text.status, 0) << names_text.err;
  EXPECT_THAT(names_text.out, HasSubstr("extra_allowed_characters: \"\\u{feff}\\u{2066}x\"\n"));
  EXPECT_THAT(names_text.out, HasSubstr("compound_letter_groups: 1 -> \"t\\u{200f}h\"\n"));
  // Finding the escaped form does not rule out that the raw bytes are printed somewhere as well,
  // so both outputs are also searched for the UTF-8 bytes of each character used above.
  for (const std::string& out : {taboo_text.out, names_text.out}) {
    for (const std::string raw :
         {"\xC2\x9B", "\xC2\x81", "\xE2\x80\xAE", "\xE2\x80\x8B", "\xE2\x80\x8F", "\xEF\xBB\xBF", "\xE2\x81\xA6"}) {
      EXPECT_EQ(out.find(raw), std::string::npos) << out;
    }
  }

  const VdatRun json = run_vdat({"show", archive, "0x0E00001E", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // After parsing, the JSON string must equal the original byte for byte; whether the writer
  // escaped a character or printed it raw makes no difference here.
  EXPECT_EQ(Json::parse(json.out).at("record").at("entries").at("1").at("banned_patterns")[0], hostile);
}

// Spot checks for the types that have no full text comparison. Each expected piece ends in a
// newline, which fixes the end of its line: "did_stat_filter: 0\n" shows that an empty list prints
// its count without the arrow that a filled list has.
TEST(VdatShow, OtherTypesAsText) {
  const std::string good = VdatArchives::get().good.string();
  const struct {
    std::uint32_t id;
    std::vector<std::string> lines;
  } cases[] = {
      {kRenderTexture1, {"type: RenderTexture\n", "unknown: -1\n", "unknown_byte: 7\n", "textures: 2\n  0x06000010\n"}},
      {kQualityFilter1, {"type: QualityFilter\n", "int_stat_filter: 2 -> 17 4294967295\n", "did_stat_filter: 0\n"}},
      {kNameFilterTable,
       {"  1:\n", "maximum_vowels_in_a_row: 3\n", "extra_allowed_characters: \"\"\n",
        "compound_letter_groups: 3 -> \"th\", \"ch\", \"ph\"\n"}},
      {kBadData, {"bad: 3\n  5: 1\n  9: 1\n  100: 1\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("0x{:08X}", c.id));
    // The id is passed in decimal here, so this also covers the second notation the command line
    // accepts.
    const VdatRun run = run_vdat({"show", good, std::to_string(c.id)});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& line : c.lines) EXPECT_THAT(run.out, HasSubstr(line));
  }
}

// Each case runs in text and in JSON mode and expects the same status and message in both.
// Standard output must stay empty, so a caller that reads it does not get half a record. The cases
// cover an id that is absent, a type with no parser, a record cut short, a file that cannot be
// read and a stream that expands to another size than declared.
TEST(VdatShow, FailsOnFilesItCannotShow) {
  const std::string good = VdatArchives::get().good.string();
  const std::string bad = VdatArchives::get().bad.string();
  const struct {
    std::string archive;
    std::string id;
    std::string message;
    int status = 1;  ///< 2: a request show cannot serve, not a damaged record
  } cases[] = {
      {good, "0x12345678", "file 0x12345678 not found in archive"},
      {good, "0x06000010", "no parser exists for file 0x06000010", 2},
      {bad, "0x0E010002", "file 0x0E010002 does not parse as QualityFilter: the data ends too early"},
      {bad, "0x15000002", "cannot read file 0x15000002"},
      {VdatArchives::get().short_expansion.string(), "0x0E00001E", "file 0x0E00001E expands to "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    for (const bool json : {false, true}) {
      std::vector<std::string> args = {"show", c.archive, c.id};
      if (json) args.push_back("--json");
      const VdatRun run = run_vdat(args);
      EXPECT_EQ(run.status, c.status);
      EXPECT_THAT(run.err, HasSubstr(c.message));
      EXPECT_EQ(run.out, "");
    }
  }
}

// --- verify ---------------------------------------------------------------

TEST(VdatVerify, AGoodArchivePasses) {
  // The table is compared to the exact column. The files row counts all 9 files and shows a dash
  // under parsed, as that step applies to records. The type rows add up to the total: 2 + 1 + 1 +
  // 1 + 1 = 6, which leaves 3 files that are not records.
  const VdatRun run = run_vdat({"verify", VdatArchives::get().good.string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, StartsWith("type                found   parsed verified   failed\n"
                                  "files read              9        -        9        0\n"
                                  "RenderTexture           2        2        2        0\n"
                                  "QualityFilter           1        1        1        0\n"
                                  "TabooTable              1        1        1        0\n"
                                  "NameFilterTable         1        1        1        0\n"
                                  "BadData                 1        1        1        0\n"
                                  "total records           6        6        6        0\n"));
  EXPECT_THAT(run.out, HasSubstr("OK: all 9 file(s) read, all 6 record(s) verified"));
}

TEST(VdatVerify, ABadArchiveFailsAndNamesEveryFailure) {
  // In the expected counts, found equals verified plus failed for each type, while parsed also
  // includes records that parse and then break a rule. RenderTexture shows all three outcomes: of
  // 3 found, one cannot be read, one parses but has a bad reference, and one verifies, giving
  // parsed 2, verified 1, failed 2. The failures add up to 2 + 1 + 0 + 0 + 1 = 4.
  const VdatRun run = run_vdat({"verify", VdatArchives::get().bad.string(), "--json"});
  EXPECT_EQ(run.status, 1) << run.err;
  const Json report = Json::parse(run.out);
  EXPECT_EQ(report.at("ok"), false);
  EXPECT_EQ(report.at("records"), 8);
  EXPECT_EQ(report.at("failed"), 4);
  const struct {
    std::string type;
    int found, parsed, verified, failed;
  } rows[] = {
      {"RenderTexture", 3, 2, 1, 2},   {"QualityFilter", 2, 1, 1, 1}, {"TabooTable", 1, 1, 1, 0},
      {"NameFilterTable", 1, 1, 1, 0}, {"BadData", 1, 1, 0, 1},
  };
  EXPECT_EQ(keys_of(report.at("types")),
            (Keys{"RenderTexture", "QualityFilter", "TabooTable", "NameFilterTable", "BadData"}));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    const Json& counts = report.at("types").at(row.type);
    EXPECT_EQ(counts.at("found"), row.found);
    EXPECT_EQ(counts.at("parsed"), row.parsed);
    EXPECT_EQ(counts.at("verified"), row.verified);
    EXPECT_EQ(counts.at("failed"), row.failed);
  }
  const Json& failures = report.at("failures");
  // The list holds the unreadable file first, then the records in the order of the type table, not
  // by id: 0x15000003 comes before 0x0E010002, and 0x0E00001A comes last. It is an ASSERT because
  // the indexing below needs four elements.
  ASSERT_EQ(failures.size(), 4u);
  EXPECT_EQ(failures[0].at("id"), kRenderTexture2);
  // The record's file cannot be read: one failure, the file's, with the
  // error's debug form beside the sentence.
  EXPECT_EQ(failures[0].at("type"), "file");
  EXPECT_EQ(failures[0].at("message"), "cannot read file 0x15000002: a block lies past the end of the archive file");
  EXPECT_EQ(failures[0].at("debug"), "Io(Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })");
  // One file counts as failed, although four records do: the other three could be read in full and
  // failed later, in parsing or in a rule. The unreadable one counts both here and under its
  // record type.
  EXPECT_EQ(report.at("files"), Json::parse(R"({"found": 11, "verified": 10, "failed": 1})"));
  EXPECT_EQ(failures[1].at("id"), kRenderTexture3);
  EXPECT_EQ(failures[1].at("message"), "RenderTexture 0x15000003 references non-texture id 0x08000001");
  EXPECT_EQ(failures[2].at("id"), kQualityFilter2);
  EXPECT_EQ(failures[2].at("message"), "QualityFilter 0x0E010002 does not parse: the data ends too early");
  EXPECT_EQ(failures[2].at("debug"), "EndOfData");
  EXPECT_EQ(failures[3].at("id"), kBadData);
  EXPECT_EQ(failures[3].at("type"), "BadData");
  EXPECT_EQ(failures[3].at("message"), "BadData 0x0E00001A has a value != 1 (expected bool flag)");
}

// Entries pointed at one block chain: a failure found before anything is
// read; when their sizes add up past the archive, nothing is read at all
// unless --allow-overlap asks for it. diff holds each of its archives to the
// same rule, with its own status for trouble.
TEST(VdatVerify, EntriesThatShareAChainFail) {
  TempDir dir;
  ArchiveBuilder builder;
  // Eight files of 3000 bytes with consecutive ids, 0x06000001 to 0x06000008. Each starts with a
  // block chain of its own until its directory entry is patched.
  for (std::uint32_t i = 0; i < 8; ++i) builder.add_file(0x06000001 + i, patterned_bytes(3000, i));
  ArchiveImage image = builder.build();
  const std::uint32_t chain = image.file(0x06000001).entry.offset;
  image.patch_entry(0x06000003, testing::EntryField::Offset, chain);
  image.patch_entry(0x06000005, testing::EntryField::Offset, chain);
  const std::string shared = dir.file("shared.dat").string();
  // Has to be written before the next loop: the same image is patched further to make the second
  // archive. In this one, three entries share a chain but keep their size of 3000, so the total to
  // read stays modest.
  image.write(shared);
  for (std::uint32_t i = 2; i <= 8; ++i) {
    image.patch_entry(0x06000000 + i, testing::EntryField::Offset, chain);
    // The entry claims 1048576 bytes whatever its chain really holds. Seven such entries and the
    // untouched first one make 7 * 1048576 + 3000 = 7343032, the figure in the refusals expected
    // below.
    image.patch_entry(0x06000000 + i, testing::EntryField::Size, 1u << 20);
  }
  const std::string bomb = dir.file("bomb.dat").string();
  image.write(bomb);

  // out and err are pieces to look for. An empty one matches any output, so it means the stream is
  // not checked, not that it has to be empty.
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status = 1;
  } cases[] = {
      {{"verify", shared},
       "0x06000001  file 0x06000001 shares its block chain with 0x06000003, 0x06000005 (3 entries in all)",
       ""},
      {{"verify", bomb}, "", "reading every file would read 7343032 bytes of an archive of"},
      {{"verify", bomb, "--allow-overlap"}, "(8 entries in all)", ""},
      {{"diff", shared, shared}, "", "", 0},
      {{"diff", shared, bomb},
       "",
       "vdat diff: " + bomb +
           ": the entries' block chains overlap: reading every file would read 7343032 bytes of "
           "an archive of",
       2},
      {{"diff", bomb, shared}, "", "nothing was read (--allow-overlap reads them all the same)", 2},
      {{"diff", bomb, shared, "--allow-overlap"}, "! 0x06000002", "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const VdatRun run = run_vdat(c.args);
    // For verify a shared chain is a failure with status 1, whether it was reported or reading was
    // refused. diff gives 0 for an archive with harmless sharing compared with itself, and 2 when
    // an archive is refused or, with --allow-overlap, when a file cannot be compared.
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.out));
    EXPECT_THAT(run.err, HasSubstr(c.err));
  }
}

// Under a selection, verify reports what concerns the selected files: a
// shared chain when one of its files is selected, listed under that file and
// naming the others; and the cost it weighs is that of reading them.
TEST(VdatVerify, SharedChainsFollowTheSelection) {
  TempDir dir;
  ArchiveBuilder builder;
  for (std::uint32_t i = 0; i < 8; ++i) builder.add_file(0x06000001 + i, patterned_bytes(3000, i));
  ArchiveImage image = builder.build();
  // Two groups: 0x06000001, 0x06000003 and 0x06000005; 0x06000006 and 0x06000007.
  const std::uint32_t chain = image.file(0x06000001).entry.offset;
  image.patch_entry(0x06000003, testing::EntryField::Offset, chain);
  image.patch_entry(0x06000005, testing::EntryField::Offset, chain);
  // Gives the second group its own chain, that of 0x06000006, so that a selection can touch one
  // group, both or neither. 0x06000002, 0x06000004 and 0x06000008 stay unshared.
  image.patch_entry(0x06000007, testing::EntryField::Offset, image.file(0x06000006).entry.offset);
  const std::string shared = dir.file("shared.dat").string();
  image.write(shared);
  // Starting from the archive just written, entries 2 to 8 now all point at the first chain, which
  // merges the two groups into one of eight. Selecting the first two files costs 3000 + 1048576 =
  // 1051576 bytes, while the first alone costs 3000 and is read.
  for (std::uint32_t i = 2; i <= 8; ++i) {
    image.patch_entry(0x06000000 + i, testing::EntryField::Offset, chain);
    image.patch_entry(0x06000000 + i, testing::EntryField::Size, 1u << 20);
  }
  const std::string bomb = dir.file("bomb.dat").string();
  image.write(bomb);
  // The length 11 is the ten characters of the id plus the newline, leaving out the literal's
  // terminating zero. The file is given as standard input to every run, and the case whose
  // argument is "-" takes its selection from it.
  const std::string input =
      dir.write_file("stdin.txt", ByteSpan(reinterpret_cast<const std::uint8_t*>("0x06000007\n"), 11)).string();

  const std::string first_group =
      "file 0x06000001 shares its block chain with 0x06000003, 0x06000005 (3 entries in all)";
  const std::string second_group = "file 0x06000006 shares its block chain with 0x06000007 (2 entries in all)";
  using Listed = std::vector<std::pair<std::uint32_t, std::string>>;
  // Unlike in the test above, an empty err here means that standard error must be empty. When err
  // is set, the run is a refusal, and files and failures are not compared. The expected messages
  // name at most five other files and then "...", while the count in parentheses covers the whole
  // group.
  const struct {
    std::vector<std::string> args;  ///< after `vdat verify --json`
    std::size_t files = 0;          ///< files read
    Listed failures;                ///< (id, message) of each failure, in order
    std::string err{};              ///< when set, a refusal saying it
  } cases[] = {
      {{shared}, 8, {{0x06000001, first_group}, {0x06000006, second_group}}},
      {{shared, "--prefix", "0x0600"}, 8, {{0x06000001, first_group}, {0x06000006, second_group}}},
      {{shared, "--type", "other"}, 8, {{0x06000001, first_group}, {0x06000006, second_group}}},
      {{shared, "0x06000002", "0x06000008"}, 2, {}},
      {{shared, "0x06000001"}, 1, {{0x06000001, first_group}}},
      // The first selected file of a group speaks for it, naming every other.
      {{shared, "0x06000003"},
       1,
       {{0x06000003, "file 0x06000003 shares its block chain with 0x06000001, 0x06000005 (3 entries in all)"}}},
      {{shared, "0x06000003..0x06000006"},
       4,
       {{0x06000003, "file 0x06000003 shares its block chain with 0x06000001, 0x06000005 (3 entries in all)"},
        {0x06000006, second_group}}},
      {{shared, "-"}, 1, {{0x06000007, "file 0x06000007 shares its block chain with 0x06000006 (2 entries in all)"}}},
      // One small file of the bomb reads at no great cost; its chain is still shared.
      {{bomb, "0x06000001"},
       1,
       {{0x06000001,
         "file 0x06000001 shares its block chain with 0x06000002, 0x06000003, 0x06000004, 0x06000005, "
         "0x06000006, ... (8 entries in all)"}}},
      {{bomb, "0x06000001..0x06000002"},
       0,
       {},
       "vdat verify: the entries' block chains overlap: reading the selected files would read 1051576 bytes of "
       "an archive of "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args{"verify", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const VdatRun run = run_vdat(args, {.stdin_file = input.c_str()});
    // The conditional applies to the whole of the && expression: 0 is expected when there is
    // neither a failure nor a refusal, otherwise 1.
    EXPECT_EQ(run.status, c.failures.empty() && c.err.empty() ? 0 : 1) << run.err;
    if (!c.err.empty()) {
      EXPECT_THAT(run.err, StartsWith(c.err));
      EXPECT_EQ(run.out, "");
      // A refusal prints no report, so there is no JSON to parse.
      continue;
    }
    EXPECT_EQ(run.err, "");
    const Json report = Json::parse(run.out);
    EXPECT_EQ(report.at("ok"), c.failures.empty());
    EXPECT_EQ(report.at("files").at("found"), c.files);
    // A shared chain does not stop its files from being read, so the count of failed files stays 0
    // even where the report has failures and ok is false.
    EXPECT_EQ(report.at("files").at("failed"), 0);
    Listed failures;
    for (const Json& failure : report.at("failures")) {
      EXPECT_EQ(failure.at("type"), "file");
      failures.emplace_back(failure.at("id").get<std::uint32_t>(), failure.at("message").get<std::string>());
    }
    EXPECT_EQ(failures, c.failures);
  }
  // The text report counts and lists the selected files' failures alone.
  const VdatRun text = run_vdat({"verify", shared, "0x06000007"});
  EXPECT_EQ(text.status, 1);
  EXPECT_THAT(text.out, HasSubstr("\nfailures:\n  0x06000007  file 0x06000007 shares its block chain with 0x06000006 "
                                  "(2 entries in all)\n\nFAILED: 0 of 1 file(s) could not be read in full"));
}

// Uses the bad archive because its failures are what could change order when files finish at
// different times. The output with one job is checked first, then the other settings must match it
// byte for byte.
TEST(VdatVerify, OutputDoesNotDependOnTheNumberOfThreads) {
  const std::string bad = VdatArchives::get().bad.string();
  const VdatRun one = run_vdat({"verify", bad, "--jobs", "1"});
  EXPECT_EQ(one.status, 1);
  EXPECT_THAT(one.out, HasSubstr("\nfailures:\n  0x15000002  cannot read file 0x15000002: a block lies past "
                                 "the end of the archive file\n"));
  // The unreadable file is also a record, so it is counted in both halves of this sentence.
  EXPECT_THAT(one.out, HasSubstr("FAILED: 1 of 11 file(s) could not be read in full, 4 of 8 record(s) failed"));
  for (const char* jobs : {"2", "3", "0"}) {
    const VdatRun run = run_vdat({"verify", bad, "--jobs", jobs});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, one.out) << "--jobs " << jobs;
  }
}

// One single-file archive for the rule test. The id is the one the file is stored under; the bytes
// carry a self-id of their own, so the two can be made to differ.
struct RuleCase {
  std::string name;
  std::uint32_t id;
  Bytes bytes;
  std::string failure;  ///< empty when the record passes
};

RenderTexture render_texture(std::uint32_t self_id, std::size_t count, std::uint32_t texture = 0x06000001) {
  // Parentheses matter in the vector: they ask for count copies of one id, whereas braces would
  // make a list of two numbers. Repeating one id is enough, since the rules tested look at how
  // many references there are and at their range.
  return {self_id, 0, 0, std::vector<std::uint32_t>(count, texture)};
}

// Spreads the entries over two different lists, so a check that counted just one list would miss
// the limit. A total of 99999 becomes 49999 and 50000; a total of 1 leaves the first list empty.
QualityFilter quality_filter(std::uint32_t self_id, std::size_t total) {
  QualityFilter r;
  r.id = self_id;
  r.iid_stat_filter.assign(total / 2, 1);
  r.skill_stat_filter.assign(total - total / 2, 2);
  return r;
}

TabooTable taboo_table(std::unordered_map<std::uint32_t, TabooTableEntry> entries) {
  return {kTabooTable, std::move(entries)};
}

// Keeps the sample's id but replaces its languages with a single one under the given key, so that
// the case breaks the intended rule and not the self-id check.
NameFilterTable name_filter_table(std::uint32_t key, NameFilterLanguageData data) {
  NameFilterTable r = sample_records().name_filter_table;
  r.language_data.clear();
  r.language_data[key] = std::move(data);
  return r;
}

// Returns a copy of the sample's language 1, which satisfies the rules, so a case can place it
// under another key or use it twice.
NameFilterLanguageData english() { return sample_records().name_filter_table.language_data.at(1); }

// Each failing case has to yield exactly one failure, so a record that breaks several rules is
// reported for one. "name filter rule values" has both 3 for the first limit and 6 for the fourth,
// and the message names the first; the next case corrects the first limit and gets the message
// about the fourth.
std::vector<RuleCase> rule_cases() {
  // Limits are tested from both sides. Reference counts of 0 and 1024 fail while 1023 passes; the
  // reference 0x05000000 passes while 0x04FFFFFF, one below, fails; 99999 filter entries pass
  // while 0 and 100000 fail. The cut record holds the little-endian id 01 00 00 15 and a single
  // byte of the next field, so parsing stops inside 'unknown'.
  std::vector<RuleCase> cases = {
      {"render texture ok", 0x15000001, encode(render_texture(0x15000001, 1023, 0x05000000)), ""},
      {"render texture self-id", 0x15000001, encode(render_texture(0x15000002, 1)),
       "RenderTexture self-id must match file id (self-id 0x15000002, file id 0x15000001)"},
      {"render texture no ref", 0x15000001, encode(render_texture(0x15000001, 0)),
       "RenderTexture 0x15000001 texture ref count out of range: 0"},
      {"render texture 1024 refs", 0x15000001, encode(render_texture(0x15000001, 1024)),
       "RenderTexture 0x15000001 texture ref count out of range: 1024"},
      {"render texture non-texture", 0x15000001, encode(render_texture(0x15000001, 1, 0x04FFFFFF)),
       "RenderTexture 0x15000001 references non-texture id 0x04FFFFFF"},
      {"render texture cut", 0x15000001, Bytes{1, 0, 0, 0x15, 0},
       "RenderTexture 0x15000001 does not parse: the data ends too early (While parsing field 'unknown' in "
       "RenderTexture)"},
      {"quality filter ok", 0x0E010001, encode(quality_filter(0x0E010001, 99999)), ""},
      {"quality filter self-id", 0x0E010001, encode(quality_filter(0x0E010002, 1)),
       "QualityFilter self-id must match file id (self-id 0x0E010002, file id 0x0E010001)"},
      {"quality filter empty", 0x0E010001, encode(quality_filter(0x0E010001, 0)),
       "QualityFilter 0x0E010001 total filter entries out of range: 0"},
      {"quality filter too many", 0x0E010001, encode(quality_filter(0x0E010001, 100000)),
       "QualityFilter 0x0E010001 total filter entries out of range: 100000"},
      {"taboo no entries", kTabooTable, encode(taboo_table({})), "TabooTable 0x0E00001E has no entries"},
      {"taboo no patterns", kTabooTable, encode(taboo_table({{1, {}}, {2, {}}})),
       "TabooTable has at least one entry with patterns"},
      // Whichever entry a hash map yields first, the empty pattern is found.
      {"taboo empty pattern", kTabooTable, encode(taboo_table({{1, {0, 0, {"ok"}}}, {2, {0, 0, {"x", ""}}}})),
       "TabooTable 0x0E00001E contains an empty banned pattern"},
      {"name filter two languages", kNameFilterTable,
       encode(NameFilterTable{kNameFilterTable, {{1, english()}, {2, english()}}}),
       "NameFilterTable 0x0E000020 expected exactly 1 language, got 2"},
      {"name filter no english", kNameFilterTable, encode(name_filter_table(2, english())),
       "NameFilterTable: english language key (1) must be present"},
      {"name filter rule values", kNameFilterTable, encode(name_filter_table(1, {3, 3, 4, 6, "", {"th", "ch", "ph"}})),
       "NameFilterTable 0x0E000020: MaximumSameCharactersInARow = 3, expected 2"},
      {"name filter substring", kNameFilterTable, encode(name_filter_table(1, {2, 3, 4, 6, "", {"th", "ch", "ph"}})),
       "NameFilterTable 0x0E000020: VowelContainingSubstringLength = 6, expected 5"},
      {"name filter extra", kNameFilterTable, encode(name_filter_table(1, {2, 3, 4, 5, "-", {"th", "ch", "ph"}})),
       "NameFilterTable 0x0E000020: ExtraAllowedCharacters = \"-\", expected empty"},
      {"name filter groups", kNameFilterTable, encode(name_filter_table(1, {2, 3, 4, 5, "", {"ch", "th", "ph"}})),
       "NameFilterTable 0x0E000020: compound_letter_groups diverge from known retail"},
      {"bad data self-id", kBadData, encode(BadData{0x0E00001B, {{1, 1}}}),
       "BadData self-id must match file id (self-id 0x0E00001B, file id 0x0E00001A)"},
      {"bad data empty", kBadData, encode(BadData{kBadData, {}}), "BadData 0x0E00001A has no entries"},
  };
  return cases;
}

TEST(VdatVerify, AppliesTheRulesOfEachType) {
  TempDir dir;
  for (const RuleCase& c : rule_cases()) {
    SCOPED_TRACE(c.name);
    // A new builder for each case keeps the archive at one file. The path is reused, so each
    // archive replaces the one before it.
    ArchiveBuilder builder;
    builder.add_file(c.id, c.bytes);
    builder.write(dir.file("archive.dat"));
    const VdatRun run = run_vdat({"verify", dir.file("archive.dat").string(), "--json"});
    const Json report = Json::parse(run.out);
    if (c.failure.empty()) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(report.at("failures").size(), 0u);
    } else {
      EXPECT_EQ(run.status, 1);
      // ASSERT protects the indexing below, and when it fails it ends the whole test, so the later
      // cases do not run.
      ASSERT_EQ(report.at("failures").size(), 1u);
      const std::string message = report.at("failures")[0].at("message").get<std::string>();
      EXPECT_EQ(message, c.failure);
    }
  }
}

// Twelve records without any texture reference, each failing the count rule, give two more than
// the text report lists. The tenth id is 0x1500000A and the eleventh 0x1500000B.
TEST(VdatVerify, TextListsTheFirstTenFailuresAndJsonListsAll) {
  TempDir dir;
  ArchiveBuilder builder;
  for (std::uint32_t id = 0x15000001; id <= 0x1500000C; ++id) builder.add_file(id, encode(render_texture(id, 0)));
  builder.write(dir.file("archive.dat"));
  const VdatRun text = run_vdat({"verify", dir.file("archive.dat").string()});
  EXPECT_EQ(text.status, 1);
  EXPECT_THAT(text.out, HasSubstr("\nfirst 10 of 12 failures:\n  0x15000001  RenderTexture 0x15000001 texture ref"));
  EXPECT_THAT(text.out, HasSubstr("0x1500000A  "));
  // The two trailing spaces tie the match to the id column of the list; inside a message the id is
  // followed by a single space.
  EXPECT_THAT(text.out, Not(HasSubstr("0x1500000B  ")));
  EXPECT_THAT(text.out, HasSubstr("\n  ... and 2 more; vdat verify --json lists them all\n"));
  const VdatRun json = run_vdat({"verify", dir.file("archive.dat").string(), "--json"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(Json::parse(json.out).at("failures").size(), 12u);
}

/// The good archive's files with one thing damaged.
struct DamagedCopy {
  std::string name;
  std::function<void(ArchiveImage&)> damage;
  std::uint32_t id;
  std::string message;
};

TEST(VdatVerify, ReadsEveryFileAndReportsDamageOutsideTheRecords) {
  const SampleRecords& r = sample_records();
  // One record and two files that are not records, so damage to either of the latter must be found
  // by reading them, not by the record rules.
  ArchiveBuilder builder;
  builder.add_file(kBadData, encode(r.bad_data));
  // The compressed file expands to 5000 bytes. Its declared size is the 32-bit number at the very
  // start of its chain, which the damage below overwrites: once with a huge value, once with 5001,
  // the smallest excess.
  builder.add_file(kBlob, text_like_bytes(5000), {.compressed = true});
  builder.add_file(kTexture, patterned_bytes(3000));
  const ArchiveImage good = builder.build();
  const DamagedCopy copies[] = {
      {"a non-record file past the end",
       [](ArchiveImage& image) { image.patch_entry(kTexture, EntryField::Offset, 0x7FFFFF00); }, kTexture,
       "cannot read file 0x06000010: a block lies past the end of the archive file"},
      {"a size prefix far beyond what the stream holds",
       [](ArchiveImage& image) { image.patch_u32(image.file(kBlob).chain.byte_offset(0), 4294967280u); }, kBlob,
       "file 0x01000001 expands to 5000 bytes, but its size prefix declares 4294967280"},
      {"a size prefix one more than the stream holds",
       [](ArchiveImage& image) { image.patch_u32(image.file(kBlob).chain.byte_offset(0), 5001); }, kBlob,
       "file 0x01000001 expands to 5000 bytes, but its size prefix declares 5001"},
  };
  TempDir dir;
  for (const DamagedCopy& copy : copies) {
    SCOPED_TRACE(copy.name);
    // Works on a fresh copy, so the damage of one case does not carry over into the next.
    ArchiveImage image = good;
    copy.damage(image);
    image.write(dir.file("damaged.dat"));
    const VdatRun json = run_vdat({"verify", dir.file("damaged.dat").string(), "--json"});
    EXPECT_EQ(json.status, 1);
    const Json report = Json::parse(json.out);
    EXPECT_EQ(report.at("ok"), false);
    EXPECT_EQ(report.at("files"), Json::parse(R"({"found": 3, "verified": 2, "failed": 1})"));
    EXPECT_EQ(report.at("failed"), 0);  // the one record still verifies
    ASSERT_EQ(report.at("failures").size(), 1u);
    EXPECT_EQ(report.at("failures")[0].at("id"), copy.id);
    EXPECT_EQ(report.at("failures")[0].at("type"), "file");
    EXPECT_EQ(report.at("failures")[0].at("message"), copy.message);

    const VdatRun text = run_vdat({"verify", dir.file("damaged.dat").string()});
    EXPECT_EQ(text.status, 1);
    EXPECT_THAT(text.out, HasSubstr("files read              3        -        2        1\n"));
    // The text report must carry the same sentence as the JSON, under the id in eight hex digits.
    // With a single failure the heading is plain "failures:", without the count that a shortened
    // list has.
    EXPECT_THAT(text.out, HasSubstr(fmt::format("\nfailures:\n  0x{:08X}  {}\n", copy.id, copy.message)));
    EXPECT_THAT(text.out, HasSubstr("FAILED: 1 of 3 file(s) could not be read in full, 0 of 1 record(s) failed"));
  }
}

// The prefix covers the leading four hex digits, so it takes in the tables 0x0E00001A, 0x0E00001E
// and 0x0E000020 but leaves out the quality filters, whose ids begin with 0x0E01. Of the four
// record failures in this archive, the one in BadData remains.
TEST(VdatVerify, PrefixLimitsTheFilesRead) {
  const std::string bad = VdatArchives::get().bad.string();
  const VdatRun run = run_vdat({"verify", bad, "--prefix", "0x0E00", "--json"});
  EXPECT_EQ(run.status, 1);
  const Json report = Json::parse(run.out);
  EXPECT_EQ(report.at("files").at("found"), 3);
  EXPECT_EQ(report.at("records"), 3);
  ASSERT_EQ(report.at("failures").size(), 1u);
  EXPECT_EQ(report.at("failures")[0].at("id"), kBadData);
}

// An archive with nothing to verify counts as a success as long as its files can be read, and the
// closing sentence says so instead of claiming 0 verified records.
TEST(VdatVerify, AnArchiveWithoutRecordsPasses) {
  TempDir dir;
  ArchiveBuilder builder;
  builder.add_file(0x06000001, Bytes{1, 2, 3});
  builder.write(dir.file("archive.dat"));
  const VdatRun run = run_vdat({"verify", dir.file("archive.dat").string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("OK: all 1 file(s) read; no record of any record type in this archive"));
}

}  // namespace
}  // namespace vennick::dat::testing
