// One comparison, four renderings: pairs of archives built to hold each part
// of what vdat diff finds (a header field, the entry fields of a changed and
// of a re-stamped file, a record change in each kind of field, files added,
// removed and unreadable), and every rendering of it, the text, --json,
// --html and the viewer's /api/diff that its /diff pages show, checked to
// hold every change in the same words.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "archive_pair.hpp"
#include "serve_process.hpp"
#include "writer/archive_writer.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat::testing {
namespace {

using Json = nlohmann::ordered_json;

// A newline at the very end adds no empty line, so the last element is the last line written.
// Empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text is "0x" and eight digits, ten characters and a terminator, which fits the buffer.
std::string id_in_hex(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", id);
  return text;
}

/// The lines of the text output, rebuilt from a comparison's JSON: its
/// "text" members under the marks and ids the text output gives them. What
/// the viewer's diff pages show is these texts.
std::vector<std::string> lines_from_json(const Json& diff) {
  // Header changes go in first and stay outside the map below, as the text output puts them before
  // the files.
  std::vector<std::string> lines;
  for (const Json& change : diff.at("header")) lines.push_back("H " + change.at("text").get<std::string>());
  // The JSON member of each class and its mark in the text. Case matters: 'M' is changed content,
  // 'm' changed entry fields only.
  const std::pair<const char*, char> classes[] = {
      {"added", 'A'}, {"removed", 'D'}, {"changed", 'M'}, {"metadata", 'm'}, {"unreadable", '!'}};
  // The JSON groups files by class, while the text lists them by id. Collecting each file's lines
  // under its id in an ordered map restores that order: an added 0x01000001 comes before a removed
  // 0x01000002.
  std::map<std::uint32_t, std::vector<std::string>> files;
  for (const auto& [name, mark] : classes) {
    for (const Json& item : diff.at(name)) {
      const auto id = item.at("id").get<std::uint32_t>();
      std::vector<std::string>& file = files[id];
      file.push_back(std::string(1, mark) + " " + id_in_hex(id) + "  " + item.at("text").get<std::string>());
      // Notes come before record changes. Both members may be absent, and then the default empty
      // array makes the loop do nothing; a missing class, "text" or "id" throws instead and fails
      // the test.
      for (const Json& note : item.value("notes", Json::array())) file.push_back("    " + note.get<std::string>());
      for (const Json& change : item.value("record_changes", Json::array()))
        file.push_back("    " + change.at("text").get<std::string>());
    }
  }
  for (const auto& [id, file] : files) lines.insert(lines.end(), file.begin(), file.end());
  return lines;
}

// Must use the same entities as the page, since the result is searched for literally; an
// apostrophe written as another entity would not be found. Each character is looked at once, so
// the '&' of an entity just added isn't escaped again.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

/// Where a text line stands on the page: a header field or a file as an
/// item of its list (without the mark), a record line as an item under it.
std::string html_item(const std::string& line) {
  // Record lines are told by their indent of four spaces, which the page doesn't repeat. The
  // closing tag is left out because a file's item can go on with the items under it.
  if (line.starts_with("    ")) return "<li>" + html_escaped(line.substr(4));
  // Drops the mark and the space after it: "D 0x01000002  20 bytes" is looked for as "0x01000002
  // 20 bytes".
  return "<li class=\"item\">" + html_escaped(line.substr(2));
}

// Pads with zero bytes: "v1" becomes 76 31 and fourteen zeros, the hex seen in the expected header
// line. The text must be at most 16 bytes long, as the copy doesn't check.
std::array<std::uint8_t, 16> text16(std::string_view text) {
  std::array<std::uint8_t, 16> bytes{};
  std::copy(text.begin(), text.end(), bytes.begin());
  return bytes;
}

// The lines are the one expectation for all four renderings, so a change in wording is made here
// once.
struct RenderingCase {
  const char* name;
  std::function<void(ArchivePair&)> build;
  std::vector<std::string> lines;  ///< what the text output writes with --records, before the summary
};

// The expected lines are in order of id, whatever the order of the calls in build. In the records
// case 0x15000001 is added first and expected last.
std::vector<RenderingCase> rendering_cases() {
  std::vector<RenderingCase> cases;
  cases.push_back({"header fields, archive text with a C1 control",
                   [](ArchivePair& p) {
                     p.old_header().game_version = 1;
                     p.new_header().game_version = 2;
                     p.old_header().version_string = text16("v1");
                     p.new_header().version_string = text16("v\xC2\x85");
                     p.same(0x01000001, patterned_bytes(100, 1));
                   },
                   {"H game_version 1 -> 2",
                    "H version_string \"v1\" -> \"v\\u{85}\" (76310000000000000000000000000000 -> "
                    "76c28500000000000000000000000000)"}});

  cases.push_back(
      {"files: added, removed, entry fields, unreadable",
       [](ArchivePair& p) {
         p.added(0x01000001, patterned_bytes(10, 1));
         p.removed(0x01000002, patterned_bytes(20, 2));
         // Only fields that differ are named after the sizes: the version is set on both sides and
         // the timestamp on neither, so the line has just "version 1 -> 5".
         p.changed(0x01000003, patterned_bytes(30, 3), patterned_bytes(31, 3), {.version = 1}, {.version = 5});
         // The content is the same on both sides, so the mark is 'm' and no size is given.
         // Compression shows up as bit_flags going from 0 to 1.
         p.restamped(0x01000004, text_like_bytes(500, 4), {.timestamp = 5}, {.compressed = true, .timestamp = 6});
         p.unreadable(0x01000005, patterned_bytes(40, 5), PairSide::Old);
         p.unreadable(0x01000006, patterned_bytes(40, 6), PairSide::Both);
         p.same(0x01000007, patterned_bytes(50, 7));
       },
       {"A 0x01000001  10 bytes", "D 0x01000002  20 bytes", "M 0x01000003  30 -> 31 bytes, version 1 -> 5",
        "m 0x01000004  bit_flags 0x00000000 -> 0x00000001, timestamp 5 -> 6",
        "! 0x01000005  old: a block lies past the end of the archive file",
        "! 0x01000006  old: a block lies past the end of the archive file, new: a block lies past the "
        "end of the archive file"}});

  cases.push_back(
      {"records: every kind of field, archive text with C1 controls and markup",
       [](ArchivePair& p) {
         RenderTexture old_texture{0x15000001, -1, 7, {0x06000010, 0x07000001}};
         // Keeps one texture, drops one and adds one, so the list is reported by its differences
         // while the record stays at 21 bytes.
         RenderTexture new_texture{0x15000001, 5, 7, {0x06000010, 0x06000011}};
         p.changed(0x15000001, encode(old_texture), encode(new_texture), {.timestamp = 1}, {.timestamp = 2});
         TabooTable old_taboo;
         old_taboo.id = 0x0E00001E;
         old_taboo.entries[1] = {0, 0, {}};
         old_taboo.entries[2] = {4, 0xFFFF, {"d"}};
         // Starting from a copy means that only the edits below can appear as changes. In entry 2
         // the first number stays 4 and so gets no line.
         TabooTable new_taboo = old_taboo;
         new_taboo.entries.erase(1);
         new_taboo.entries[3] = {1, 1, {}};
         new_taboo.entries[2] = {4, 1, {"\xC2\x9B<b>"}};
         p.changed(0x0E00001E, encode(old_taboo), encode(new_taboo));
         BadData old_bad;
         old_bad.id = 0x0E00001A;
         old_bad.bad = {{5, 1}, {9, 1}};
         BadData new_bad;
         // The id inside the record changes while the file keeps its own, so this is reported as a
         // change of a field.
         new_bad.id = 0x0E00001B;
         new_bad.bad = {{9, 2}, {7, 1}};
         p.changed(0x0E00001A, encode(old_bad), encode(new_bad));
         QualityFilter filter;
         filter.id = 0x0E010001;
         filter.skill_stat_filter = {51, 52};
         QualityFilter reordered = filter;
         // Equal elements in another order change the bytes but add and remove nothing, which has
         // a message of its own.
         reordered.skill_stat_filter = {52, 51};
         p.changed(0x0E010001, encode(filter), encode(reordered));
         filter.id = 0x0E010002;
         // Two bytes can't hold even the record's id, so the old side doesn't parse and no fields
         // can be compared.
         p.changed(0x0E010002, Bytes{1, 2}, encode(filter));
         filter.id = 0x0E010003;
         Bytes padded = encode(filter);
         // One byte after the last field: the record still parses to equal fields, yet the files
         // differ, 56 bytes against 57.
         padded.push_back(0);
         p.changed(0x0E010003, encode(filter), padded);
       },
       {"M 0x0E00001A  24 -> 24 bytes  BadData", "    id: 0x0E00001A -> 0x0E00001B",
        "    bad: added 7; removed 5; changed 9: 1 -> 2", "M 0x0E00001E  36 -> 43 bytes  TabooTable",
        "    entries: added 3; removed 1", "    entries[2].unknown2: 65535 -> 1",
        "    entries[2].banned_patterns: added \"\\u{9b}<b>\"; removed \"d\"",
        "M 0x0E010001  56 -> 56 bytes  QualityFilter", "    skill_stat_filter: the same elements in another order",
        "M 0x0E010002  2 -> 56 bytes  QualityFilter",
        "    old does not parse as QualityFilter: the data ends too early",
        "M 0x0E010003  56 -> 57 bytes  QualityFilter", "    no field differs (the bytes differ outside the fields)",
        "M 0x15000001  21 -> 21 bytes, timestamp 1 -> 2  RenderTexture", "    unknown: -1 -> 5",
        "    textures: added 0x06000011; removed 0x07000001"}});
  return cases;
}

// Text and JSON are compared line for line, so an extra or a misplaced change fails too. The page
// is only searched for each line, which proves presence but not order.
TEST(DiffRenderings, EachRenderingHoldsEveryChangeInTheSameWords) {
  for (const RenderingCase& c : rendering_cases()) {
    SCOPED_TRACE(c.name);
    ArchivePair pair;
    c.build(pair);
    const std::string old_path = pair.old_path().string();
    const std::string new_path = pair.new_path().string();
    const int status = std::max(pair.expected_status(), 1);  // a header change differs too

    // The text output, the reference for the others' words.
    const auto [text_status, text] = run_vdat_output({"diff", "--records", old_path, new_path});
    EXPECT_EQ(text_status, status);
    std::vector<std::string> lines = lines_of(text);
    // Has to stop the test here, since back() and pop_back() on an empty vector are undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("summary: ")) << lines.back();
    lines.pop_back();
    EXPECT_EQ(lines, c.lines);

    const auto [json_status, json] = run_vdat_output({"diff", "--records", "--json", old_path, new_path});
    EXPECT_EQ(json_status, status);
    EXPECT_EQ(lines_from_json(Json::parse(json)), c.lines);

    const std::filesystem::path page_path = pair.old_path().parent_path() / "report.html";
    // Run without --records, though the record lines are expected on the page all the same.
    const auto [html_status, html_out] = run_vdat_output({"diff", old_path, new_path, "--html", page_path.string()});
    EXPECT_EQ(html_status, status);
    // If the page was not written, the string read is empty and every line below is reported as
    // not found.
    std::ifstream in(page_path);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& line : c.lines) EXPECT_NE(page.find(html_item(line)), std::string::npos) << line;

    ServeProcess server({"serve", old_path, new_path});
    const auto reply = server.client().Get("/api/diff");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    EXPECT_EQ(lines_from_json(Json::parse(reply->body)), c.lines);
  }
}

}  // namespace
}  // namespace vennick::dat::testing
