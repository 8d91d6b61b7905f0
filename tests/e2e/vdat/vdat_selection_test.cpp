// Selecting files: ids, ranges, prefixes, types and ids from standard input,
// the same in every command that takes many files; and ls's order and type
// column.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "run_vdat.hpp"
#include "support/temp_dir.hpp"
#include "test_files.hpp"
#include "vdat_archives.hpp"

namespace vennick::dat::testing {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

/// The ids `vdat ls --json` lists.
std::vector<std::uint32_t> listed_ids(const std::string& json) {
  // The ids keep the order of the rows, so comparing them with a list checks the order of the
  // output as well as its content.
  std::vector<std::uint32_t> ids;
  for (const Json& row : Json::parse(json)) ids.push_back(row.at("id").get<std::uint32_t>());
  return ids;
}

/// A file of `text` for a run's standard input, in `dir`.
std::string input_file(const TempDir& dir, std::string_view text) {
  // The name is fixed, so a directory holds one input at a time; the tests make a new directory
  // for each case. The span only views the text's bytes, which must live until the write is done.
  return dir.write_file("stdin.txt", ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
      .string();
}

// One selection and the files it must pick. The expected ids are in ascending order, whatever
// order the words name them in.
struct PickCase {
  std::vector<std::string> words;  ///< after `vdat ls ARCHIVE --json`
  std::string stdin_text;          ///< standard input, for `-`
  std::vector<std::uint32_t> ids;  ///< what ls lists
};

TEST(VdatSelection, PicksByIdRangePrefixTypeAndStandardInput) {
  const std::string good = VdatArchives::get().good.string();
  const std::vector<std::uint32_t> others = {kBlob, kEmptyFile, kTexture};
  // Ids, ranges, prefixes and standard input add to each other, and several types add to each
  // other, but a type narrows the rest. With "-", 0x02000000 and --type other, an input of
  // 0x0E00001E and 0x06000010 gives the two other files: 0x0E00001E is picked, then dropped as a
  // TabooTable. A selection that matches nothing is no error. No words at all means every file,
  // but "-" with empty input means none.
  const PickCase cases[] = {
      {{},
       "",
       {kBlob, kEmptyFile, kTexture, kBadData, kTabooTable, kNameFilterTable, kQualityFilter1, kRenderTexture1,
        kRenderTexture2}},
      {{"0x0E00001E"}, "", {kTabooTable}},
      {{"0x15000002", "234881054"}, "", {kTabooTable, kRenderTexture2}},
      {{"0x0E000000..0x0E0000FF"}, "", {kBadData, kTabooTable, kNameFilterTable}},
      {{"0x0E000021..0x0E00FFFF"}, "", {}},
      {{"--prefix", "0x15", "--prefix", "0x02"}, "", {kEmptyFile, kRenderTexture1, kRenderTexture2}},
      {{"--prefix", "0x0E00", "0x01000001"}, "", {kBlob, kBadData, kTabooTable, kNameFilterTable}},
      {{"--type", "RenderTexture"}, "", {kRenderTexture1, kRenderTexture2}},
      {{"--type", "other"}, "", others},
      {{"--type", "tabootable", "--type", "BadData"}, "", {kBadData, kTabooTable}},
      {{"0x0E000000..0x0EFFFFFF", "--type", "QualityFilter"}, "", {kQualityFilter1}},
      {{"-"},
       "0x15000001\n\n  0x0E00001A 0x0E000020..0x0E010001\r\n",
       {kBadData, kNameFilterTable, kQualityFilter1, kRenderTexture1}},
      {{"-", "0x02000000", "--type", "other"}, "0x0E00001E\n0x06000010", {kEmptyFile, kTexture}},
      {{"-"}, "", {}},
  };
  for (const PickCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words) + " < " + c.stdin_text);
    TempDir dir;
    // Every case gets an input file, even where no "-" reads it, so a run never depends on the
    // standard input of the test process.
    const std::string input = input_file(dir, c.stdin_text);
    std::vector<std::string> args = {"ls", good, "--json"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    // The run gets a bare pointer into `input`, which must therefore outlive the call.
    const VdatRun run = run_vdat(args, {.stdin_file = input.c_str()});
    // An assertion and not an expectation: after a failed run the output may not be JSON, and
    // parsing it would throw and hide the error text.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(listed_ids(run.out), c.ids);
  }
}

// A selection that must be refused, with the exit status and part of the message. Standard output
// must stay empty in each case, so it has no field here.
struct RefusalCase {
  std::vector<std::string> args;
  std::string stdin_text;
  int status;
  std::string message;
};

TEST(VdatSelection, RefusesWhatItCannotPickBeforeDoingAnything) {
  const std::string good = VdatArchives::get().good.string();
  // Shared by the whole test and looked at once, after the loop, to see that the refused extract
  // left nothing behind.
  TempDir target;
  // Endless ids are read as they come: the message names a few and counts the rest.
  std::string many_missing;
  // The ids run from 0x30000000 to 0x30030D3F, one on each line of 11 characters, about 2.2 MB of
  // input. Five are named in the message and 199995 counted, which makes the 200000.
  for (std::uint32_t id = 0x30000000; id < 0x30000000 + 200000; ++id) many_missing += fmt::format("0x{:08X}\n", id);
  // A well-formed id that the archive lacks gives 1 and a malformed word gives 2. In `diff`, where
  // 1 means that the archives differ, a missing id gives 2 as well. Several rows mix a good id
  // with a bad one, such as 0x15000001 in the `cat` row: its bytes must not be written before the
  // whole selection has been checked.
  const RefusalCase cases[] = {
      {{"ls", good, "0x0E00001F"}, "", 1, "vdat ls: file 0x0E00001F not found in archive\n"},
      {{"cat", good, "-"},
       "0x0E00001F\n7\n0x15000001\n",
       1,
       "vdat cat: 2 files not found in archive: 0x0E00001F, 0x00000007\n"},
      {{"verify", good, "-"},
       many_missing,
       1,
       "vdat verify: 200000 files not found in archive: 0x30000000, 0x30000001, 0x30000002, 0x30000003, "
       "0x30000004 and 199995 more\n"},
      {{"extract", good, target.path().string(), "0x15000001", "0x15000009"},
       "",
       1,
       "vdat extract: file 0x15000009 not found in archive\n"},
      {{"diff", good, good, "0x15000009"}, "", 2, "vdat diff: file 0x15000009 not found in archive\n"},
      {{"show", good, "-"}, "0x15000001\nbanana\n", 2, "line 2 of standard input: 'banana' is not a file id"},
      {{"ls", good, "-"}, std::string(100, '1'), 2, "is too long to be a file id or a range"},
      {{"ls", good, "-"}, "0x2..0x1", 2, "the range '0x2..0x1' ends before it starts"},
      {{"ls", good, "0x2..0x1"}, "", 2, "the range '0x2..0x1' ends before it starts"},
      {{"ls", good, "0x1..0xZ"}, "", 2, "in the range '0x1..0xZ': '0xZ' is not a file id"},
      {{"ls", good, "--type", "Rendertex"}, "", 2, "'Rendertex' is not a record type; did you mean 'RenderTexture'?"},
      {{"ls", good, "--type", "Texture"}, "", 2, "the types are RenderTexture, QualityFilter, TabooTable"},
      {{"cat", good}, "", 2, "vdat cat: ID is required"},
      {{"show", good}, "", 2, "vdat show: ID is required"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir dir;
    const std::string input = input_file(dir, c.stdin_text);
    const VdatRun run = run_vdat(c.args, {.stdin_file = input.c_str()});
    EXPECT_EQ(run.status, c.status);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(run.out, "");
  }
  // 0x15000001 exists and could have been extracted, but 0x15000009 beside it does not, so neither
  // may be written.
  EXPECT_TRUE(std::filesystem::is_empty(target.path()));
}

// A command line, its exit status and a check of its own, since each command prints the selected
// files in a different form.
struct CommandCase {
  std::vector<std::string> args;
  int status;
  /// What standard output holds (the check of the case).
  std::function<void(const std::string&)> check;
};

TEST(VdatSelection, EveryCommandTakesTheSelection) {
  const std::string good = VdatArchives::get().good.string();
  const std::string bad = VdatArchives::get().bad.string();
  // The expected bytes for `cat` come from reading the archive directly in the test process, not
  // from another run of vdat.
  const DatDatabase db = open_database(VdatArchives::get().good);
  const auto bytes_of_file = [&](std::uint32_t id) {
    const Bytes bytes = db.get_whole_file(id).value();
    return std::string(bytes.begin(), bytes.end());
  };
  // `show --json` writes one JSON object on each line, so the lines are parsed one by one; the
  // output as a whole is not one document, unlike the array of `ls --json`.
  const auto json_lines_ids = [](const std::string& out) {
    std::vector<std::uint32_t> ids;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) ids.push_back(Json::parse(line).at("id").get<std::uint32_t>());
    return ids;
  };
  TempDir target;
  // The order of the rows matters: both extract rows write to `target`, and the first expects it
  // to be empty. The checks hold references to the locals above, which live until the test ends.
  const CommandCase cases[] = {
      {{"cat", good, "0x0E000020", "0x0E00001E"},
       0,
       [&](const std::string& out) { EXPECT_EQ(out, bytes_of_file(kTabooTable) + bytes_of_file(kNameFilterTable)); }},
      {{"show", good, "--json", "--type", "RenderTexture", "--type", "BadData"},
       0,
       [&](const std::string& out) {
         // The types were asked for with RenderTexture first, but BadData comes first in the
         // output because its id is lower.
         EXPECT_EQ(json_lines_ids(out), (std::vector<std::uint32_t>{kBadData, kRenderTexture1, kRenderTexture2}));
       }},
      {{"show", good, "0x0E00001E", "0x0E000020"},
       0,
       [](const std::string& out) {
         EXPECT_THAT(out, ::testing::StartsWith("file: 0x0E00001E\ntype: TabooTable\n"));
         // The two newlines before "file:" are the end of one record and the blank line that parts
         // it from the next.
         EXPECT_THAT(out, HasSubstr("\n\nfile: 0x0E000020\ntype: NameFilterTable\n"));
       }},
      // A range passes over files no parser reads; an id named is reported.
      {{"show", good, "--json", "0x01000001..0x0E00001A"},
       0,
       [&](const std::string& out) { EXPECT_EQ(json_lines_ids(out), std::vector<std::uint32_t>{kBadData}); }},
      {{"show", good, "--json", "0x01000001", "0x0E00001A"},
       2,
       [&](const std::string& out) { EXPECT_EQ(json_lines_ids(out), std::vector<std::uint32_t>{kBadData}); }},
      {{"extract", good, target.path().string(), "--type", "RenderTexture", "0x02000000..0x06FFFFFF"},
       0,
       [&](const std::string&) {
         std::vector<std::string> names;
         for (const auto& entry : std::filesystem::directory_iterator(target.path())) {
           names.push_back(entry.path().filename().string());
         }
         std::ranges::sort(names);
         // No RenderTexture has an id from 0x02000000 to 0x06FFFFFF, so the range and the type
         // have nothing in common. The run succeeds and extracts nothing.
         EXPECT_EQ(names, (std::vector<std::string>{}));
       }},
      {{"extract", good, target.path().string(), "--type", "RenderTexture"},
       0,
       [&](const std::string&) {
         std::vector<std::string> names;
         for (const auto& entry : std::filesystem::directory_iterator(target.path())) {
           names.push_back(entry.path().filename().string());
         }
         // A directory is listed in no set order, so the names are sorted before they are
         // compared.
         std::ranges::sort(names);
         EXPECT_EQ(names, (std::vector<std::string>{bin_name(kRenderTexture1), bin_name(kRenderTexture2)}));
       }},
      {{"verify", good, "--json", "--type", "other"},
       0,
       [](const std::string& out) {
         const Json report = Json::parse(out);
         // The three files without a record type are counted as found, but none of them is parsed,
         // so the count of records stays 0.
         EXPECT_EQ(report.at("files").at("found"), 3);
         EXPECT_EQ(report.at("records"), 0);
       }},
      // The bad archive's damage lies outside the selection.
      {{"verify", bad, "--prefix", "0x0E00", "0x15000001"},
       1,
       [](const std::string& out) {
         EXPECT_THAT(out, HasSubstr("0x0E00001A"));
         // 0x15000002 has the same type as the selected 0x15000001 but was not picked, so it must
         // not be mentioned.
         EXPECT_THAT(out, ::testing::Not(HasSubstr("0x15000002")));
       }},
      {{"verify", bad, "0x0E00001E..0x0E000020", "0x15000001"}, 0, [](const std::string&) {}},
      {{"diff", good, bad, "--name-only", "0x0E00001A"},
       1,
       [](const std::string& out) { EXPECT_EQ(out, "0x0E00001A\n"); }},
      {{"diff", good, bad, "--name-only", "--type", "QualityFilter"},
       1,
       [](const std::string& out) { EXPECT_EQ(out, "0x0E010002\n"); }},
      {{"diff", good, bad, "--prefix", "0x01", "--prefix", "0x06"},
       0,
       [](const std::string& out) { EXPECT_EQ(out, ""); }},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const VdatRun run = run_vdat(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    c.check(run.out);
  }
}

// A sort key and the rule that each pair of neighbouring rows must meet under it.
struct SortCase {
  std::string key;
  /// Whether row `a` may come before row `b`.
  std::function<bool(const Json& a, const Json& b)> in_order;
};

TEST(VdatLs, SortsByEachKeyAndNamesTheType) {
  const std::string good = VdatArchives::get().good.string();
  const auto type_rank = [](const Json& row) {
    // A file without a type has null here. "\x7f" sorts after every letter, so those rows are
    // expected behind all named types.
    return row.at("type").is_null() ? std::string("\x7f") : row.at("type").get<std::string>();
  };
  // Sizes run from largest to smallest, the other keys upwards. Where size, stored size or type is
  // equal, the lower id comes first. Ids and offsets have no such second key: two equal values in
  // a row fail.
  const SortCase cases[] = {
      {"id", [](const Json& a, const Json& b) { return a.at("id") < b.at("id"); }},
      {"size",
       [](const Json& a, const Json& b) {
         return a.at("size") > b.at("size") || (a.at("size") == b.at("size") && a.at("id") < b.at("id"));
       }},
      {"stored",
       [](const Json& a, const Json& b) {
         return a.at("stored_size") > b.at("stored_size") ||
                (a.at("stored_size") == b.at("stored_size") && a.at("id") < b.at("id"));
       }},
      {"type",
       [&](const Json& a, const Json& b) {
         return type_rank(a) < type_rank(b) || (type_rank(a) == type_rank(b) && a.at("id") < b.at("id"));
       }},
      {"offset", [](const Json& a, const Json& b) { return a.at("offset") < b.at("offset"); }},
  };
  for (const SortCase& c : cases) {
    SCOPED_TRACE(c.key);
    const VdatRun run = run_vdat({"ls", good, "--json", "--sort", c.key});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json rows = Json::parse(run.out);
    // The archive holds nine files, and sorting must neither drop nor repeat one. The check also
    // keeps the loop below from passing on an empty list.
    ASSERT_EQ(rows.size(), 9u);
    // Comparing neighbours is enough, because an order that holds for each pair in turn holds for
    // the whole list.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_TRUE(c.in_order(rows[i - 1], rows[i])) << rows[i];
  }
  const VdatRun text = run_vdat({"ls", good, "0x01000001", "0x0E00001E"});
  ASSERT_EQ(text.status, 0) << text.err;
  std::istringstream lines(text.out);
  std::vector<std::string> last_words;
  // The type is the last column, so it is whatever follows the last space. The first line is the
  // heading and gives "type"; a file without a type shows "-".
  for (std::string line; std::getline(lines, line);) last_words.push_back(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(last_words, (std::vector<std::string>{"type", "-", "TabooTable"}));
}

}  // namespace
}  // namespace vennick::dat::testing
