// vdat serve through HTTP on a loopback port: every endpoint, every error
// status, the Host check, the headers every response carries, concurrent
// clients, and a clean stop.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "serve_archives.hpp"
#include "serve_process.hpp"
#include "support/temp_dir.hpp"
#include "vennick/dat/database.hpp"
#include "writer/archive_writer.hpp"
#include "writer/lrs_encoder.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat::testing {
namespace {

using Json = nlohmann::ordered_json;
using namespace serve_ids;

// Pads to eight uppercase digits, the spelling the server uses in id_hex, error texts and
// attachment names. Ten characters and the terminator fit in the buffer.
std::string hex(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", id);
  return text;
}

// Needs a result that holds a response, which is why callers assert on it first where a failed
// request should be reported. A body that is not JSON makes parse throw, and that fails the test.
Json body_of(const httplib::Result& result) { return Json::parse(result->body); }

// Shares two running servers among its tests, since starting one and writing its archive for every
// test would be slow. one_ serves the old archive alone, so it has archive 0 and no diff; two_
// serves old as archive 0 and new as archive 1. The tests must leave both archives unchanged and
// both servers running.
class ServeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory comes first because both archive paths are derived from it, and the archives
    // must be on disk before a server opens them.
    dir_ = new TempDir();
    write_serve_archive(old_path(), ServeVersion::Old);
    write_serve_archive(new_path(), ServeVersion::New);
    one_ = new ServeProcess({"serve", old_path().string()});
    two_ = new ServeProcess({"serve", old_path().string(), new_path().string()});
  }
  static void TearDownTestSuite() {
    // Deleting a ServeProcess sends SIGTERM and waits for the child, so both servers are gone
    // before the directory that holds their archives is deleted.
    delete one_;
    delete two_;
    delete dir_;
  }
  static std::filesystem::path old_path() { return dir_->file("old.dat"); }
  static std::filesystem::path new_path() { return dir_->file("new.dat"); }

  // Makes a fresh client for each call, so no connection state passes from one request to the
  // next. A null server means one_, the server of the old archive.
  static httplib::Result get(const std::string& path, ServeProcess* server = nullptr) {
    auto client = (server ? server : one_)->client();
    return client.Get(path.c_str());
  }

  static inline TempDir* dir_ = nullptr;
  static inline ServeProcess* one_ = nullptr;
  static inline ServeProcess* two_ = nullptr;
};

TEST_F(ServeTest, FirstLineIsTheLoopbackUrl) {
  // regex_match has to cover the whole line, so extra text before or after the URL fails. The
  // constructor has already dropped the newline.
  EXPECT_TRUE(std::regex_match(one_->first_line(), std::regex(R"(http://127\.0\.0\.1:[0-9]+/)"))) << one_->first_line();
  EXPECT_GT(one_->port(), 0);
}

TEST_F(ServeTest, ArchivesListsHeadersAndCounts) {
  auto result = get("/api/archives", two_);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  const Json body = body_of(result);
  ASSERT_EQ(body["archives"].size(), 2u);
  EXPECT_TRUE(body["diff"].get<bool>());
  const Json& old_archive = body["archives"][0];
  EXPECT_EQ(old_archive["header"]["version_string"], "serve 1");
  EXPECT_EQ(old_archive["header"]["block_size"], 1024);
  // Nine files stand beside the opaque ones, and the count includes those whose contents cannot be
  // read or parsed.
  EXPECT_EQ(old_archive["files"]["count"], kOpaqueCount + 9);
  EXPECT_EQ(body["archives"][1]["header"]["version_string"], "serve 2");
  for (const Json& row : old_archive["by_type"]) {
    if (row["type"] == "QualityFilter") {
      // The three are kQuality, kBrokenQuality and kHugeQuality. The broken one counts too, so a
      // file's type does not depend on its record parsing.
      EXPECT_EQ(row["count"], 3);
    }
    if (row["type"] == "TabooTable") {
      EXPECT_EQ(row["count"], 1);
    }
  }
  EXPECT_GT(old_archive["compressed"]["count"].get<int>(), 0);
}

// Each query is checked for its total and for the ids that lead its page. The total counts the
// matches before paging: "sort=-size&limit=1" returns a single file but still reports kOpaqueCount
// + 9, and an offset beyond the list leaves the total as it is.
TEST_F(ServeTest, FilesFilterSortAndPage) {
  struct Case {
    std::string query;
    std::uint64_t total;
    std::vector<std::uint32_t> first_ids;
  };
  const Case cases[] = {
      {"", kOpaqueCount + 9, {0x01000000, 0x01000001}},
      {"prefix=0x0E01", 3, {kQuality, kBrokenQuality, kHugeQuality}},
      {"prefix=0x15", 1, {kRender}},
      {"type=TabooTable", 1, {kTaboo}},
      {"type=other&prefix=0x03", 1, {kLarge}},
      {"sort=-size&limit=1", kOpaqueCount + 9, {kLarge}},
      {"prefix=0x0E01&sort=-id", 3, {kHugeQuality, kBrokenQuality, kQuality}},
      {"offset=2&limit=2", kOpaqueCount + 9, {0x01000002, 0x01000003}},
      {"offset=100000", kOpaqueCount + 9, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto result = get("/api/archives/0/files?" + c.query);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    const Json body = body_of(result);
    EXPECT_EQ(body["total"], c.total);
    // A page may hold more files than the case lists. This must be an ASSERT, because the loop
    // after it indexes files up to first_ids.size().
    ASSERT_GE(body["files"].size(), c.first_ids.size());
    for (std::size_t i = 0; i < c.first_ids.size(); ++i) EXPECT_EQ(body["files"][i]["id"], c.first_ids[i]);
  }
  const Json page = body_of(get("/api/archives/0/files"));
  EXPECT_EQ(page["files"].size(), 100u);  // the default page
  const Json& entry = page["files"][0];
  for (const char* member :
       {"id", "id_hex", "type", "bit_flags", "compressed", "offset", "stored_size", "size", "timestamp", "version"}) {
    EXPECT_TRUE(entry.contains(member)) << member;
  }
}

// The statuses follow a scheme: 400 for a parameter or file id that is malformed or out of range,
// 404 for something that does not exist, and 422 for a sound request that the archive's own data
// cannot satisfy. kind names the cause in a form a client can test.
TEST_F(ServeTest, EveryErrorIsAJsonObjectWithItsStatus) {
  struct Case {
    std::string path;
    int status;
    std::string kind;
  };
  // Archive 1 and the diff are missing because one_ serves a single archive. An archive index that
  // is not a number is a 404, like an unknown path, while a file id that is not a number is a 400.
  // The opaque file 0x01000000 exists, but has no record type to list fields for.
  const Case cases[] = {
      {"/api/archives/0/files?prefix=0x0E0", 400, "BadRequest"},
      {"/api/archives/0/files?type=Texture", 400, "BadRequest"},
      {"/api/archives/0/files?sort=name", 400, "BadRequest"},
      {"/api/archives/0/files?limit=1001", 400, "BadRequest"},
      {"/api/archives/0/files?limit=0", 400, "BadRequest"},
      {"/api/archives/0/files?offset=-1", 400, "BadRequest"},
      {"/api/archives/0/files/0xZZ", 400, "BadRequest"},
      {"/api/archives/0/files/0x0E00001E/raw?stored=2", 400, "BadRequest"},
      {"/api/archives/1/files", 404, "NotFound"},
      {"/api/archives/x/files", 404, "NotFound"},
      {"/api/archives/0/files/0x7F000000", 404, "NotFound"},
      {"/api/archives/0/files/0x7F000000/raw", 404, "NotFound"},
      {"/api/archives/0/files/0x01000000/fields", 404, "NoRecordType"},
      {"/api/diff", 404, "NoDiff"},
      {"/api/nothing", 404, "NotFound"},
      {"/nothing", 404, "NotFound"},
      {"/api/archives/0/files/" + hex(kUnreadable) + "/raw", 422, "Io"},
      {"/api/archives/0/files/" + hex(kBrokenQuality), 422, "BinRead"},
      {"/api/archives/0/files/" + hex(kBrokenQuality) + "/fields", 422, "BinRead"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = get(c.path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    // Parsing here also proves that paths outside /api, such as "/nothing", answer with JSON and
    // not with a page.
    const Json body = body_of(result);
    EXPECT_EQ(body["kind"], c.kind);
    EXPECT_TRUE(body["error"].is_string() && !body["error"].get<std::string>().empty());
  }
}

TEST_F(ServeTest, UnreadableFileTellsWhyWithItsEntry) {
  // The id is sent in decimal, yet the message names it as 0x02000001: the server accepts both
  // spellings and reports in hex.
  auto result = get("/api/archives/0/files/" + std::to_string(kUnreadable) + "/raw");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 422);
  const Json body = body_of(result);
  EXPECT_EQ(body["error"], "cannot read file 0x02000001: a block lies past the end of the archive file");
  // The directory entry is still known when the contents cannot be read, so the error answer
  // carries it along.
  EXPECT_EQ(body["entry"]["id"], kUnreadable);
}

// Compares the server with the command line on the same archive, so the two JSON forms of a record
// cannot drift apart. The ids cover one file of each record type used here that parses; entry is
// the server's own addition and is checked against the id instead.
TEST_F(ServeTest, FileIsTheEntryAndWhatShowJsonWrites) {
  for (std::uint32_t id : {kTaboo, kNameFilter, kBadData, kQuality, kRender}) {
    SCOPED_TRACE(hex(id));
    auto result = get("/api/archives/0/files/" + hex(id));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    const Json body = body_of(result);
    const auto [status, shown] = run_vdat_output({"show", old_path().string(), hex(id), "--json"});
    ASSERT_EQ(status, 0);
    const Json show = Json::parse(shown);
    EXPECT_EQ(body["id"], show["id"]);
    EXPECT_EQ(body["type"], show["type"]);
    EXPECT_EQ(body["record"], show["record"]);
    EXPECT_EQ(body["entry"]["id"], id);
  }
  const Json opaque = body_of(get("/api/archives/0/files/16777216"));  // decimal 0x01000000
  EXPECT_TRUE(opaque["type"].is_null());
  // Tested with contains() because indexing a const nlohmann object with a missing key is
  // undefined. type, by contrast, is present and null for a file without a record type.
  EXPECT_FALSE(opaque.contains("record"));
  EXPECT_EQ(opaque["entry"]["id_hex"], "0x01000000");
}

TEST_F(ServeTest, RawIsAnAttachmentOfTheExpandedOrStoredBytes) {
  // The expected bytes come from the library reading the same archive in this process,
  // independently of the server.
  auto db = DatDatabase::open(old_path());
  ASSERT_TRUE(db);
  // The u suffix makes the literal the same type as the named ids; otherwise the braced list would
  // mix types and not compile.
  for (std::uint32_t id : {kTaboo, kLarge, 0x01000007u}) {
    SCOPED_TRACE(hex(id));
    auto expanded = get("/api/archives/0/files/" + hex(id) + "/raw");
    ASSERT_TRUE(expanded);
    ASSERT_EQ(expanded->status, 200);
    const auto bytes = db->get_file(id);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(expanded->body, std::string(bytes->begin(), bytes->end()));
    EXPECT_EQ(expanded->get_header_value("Content-Disposition"), "attachment; filename=\"" + hex(id) + ".bin\"");
    EXPECT_EQ(expanded->get_header_value("Content-Type"), "application/octet-stream");

    auto stored = get("/api/archives/0/files/" + hex(id) + "/raw?stored=1");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->status, 200);
    // entry.size is the size in the archive, which for a compressed file differs from the size
    // get_file() returns, so these bytes are compared as they are stored, without expansion.
    const auto& entry = db->files().find(id)->second;
    const auto stored_bytes = db->read_file_data(entry.offset, entry.size);
    ASSERT_TRUE(stored_bytes);
    EXPECT_EQ(stored->body, std::string(stored_bytes->begin(), stored_bytes->end()));
  }
}

// Covers the three possible outcomes of a Range header on a 300,000-byte file: 206 with one
// contiguous part, 416 when the header is well formed but no range touches the file, and 200 with
// the whole body when the header is not honoured.
TEST_F(ServeTest, RangesNeverLeaveTheFile) {
  const std::string size = "300000";  // kLarge
  std::string many = "bytes=0-0";
  // Gives 301 ranges that all ask for byte 0. They could be merged into one, but the expected
  // answer is the whole file with 200, so a long list is not honoured.
  for (int i = 0; i < 300; ++i) many += ",0-0";
  struct Case {
    std::string range;
    int status;
    std::string content_range;  // "": none
    std::size_t first = 0;
    std::size_t length = 0;
  };
  // An end past the file is clamped: 299990-400000 becomes 299990-299999, 10 bytes. A suffix
  // counts from the end: -100 starts at 300000 - 100 = 299900, and -400000 covers everything but
  // is still a 206. Overlapping or touching ranges merge, so 0-9,5-19 gives 0-19, 20 bytes; ranges
  // with a gap give 200. 18446744073709551616 is 2^64, one more than 64 bits hold, and must not
  // wrap to 0.
  const Case cases[] = {
      {"", 200, "", 0, 300'000},
      {"bytes=0-1023", 206, "bytes 0-1023/" + size, 0, 1024},
      {"bytes=299990-400000", 206, "bytes 299990-299999/" + size, 299'990, 10},
      {"bytes=299990-", 206, "bytes 299990-299999/" + size, 299'990, 10},
      {"bytes=-100", 206, "bytes 299900-299999/" + size, 299'900, 100},
      {"bytes=-400000", 206, "bytes 0-299999/" + size, 0, 300'000},
      {"BYTES=5-9", 206, "bytes 5-9/" + size, 5, 5},
      {"bytes=0-9,5-19", 206, "bytes 0-19/" + size, 0, 20},
      {"bytes=0-9, 10-19", 206, "bytes 0-19/" + size, 0, 20},
      {"bytes=300000-", 416, "bytes */" + size},
      {"bytes=400000-500000", 416, "bytes */" + size},
      {"bytes=-0", 416, "bytes */" + size},
      {"bytes=400000-,500000-", 416, "bytes */" + size},
      {"bytes=0-9,100-109", 200, "", 0, 300'000},
      {many, 200, "", 0, 300'000},
      {"bytes=10-5", 200, "", 0, 300'000},
      {"bytes=abc", 200, "", 0, 300'000},
      {"bytes=-", 200, "", 0, 300'000},
      {"bytes=18446744073709551616-", 200, "", 0, 300'000},
      {"items=0-5", 200, "", 0, 300'000},
  };
  auto db = DatDatabase::open(old_path());
  ASSERT_TRUE(db);
  const auto bytes = db->get_file(kLarge);
  ASSERT_TRUE(bytes);
  const std::string whole(bytes->begin(), bytes->end());
  for (const Case& c : cases) {
    // The list of 301 ranges is over 1,200 characters long, so the trace shows just its start.
    SCOPED_TRACE(c.range.substr(0, 40));
    auto client = one_->client();
    httplib::Headers headers;
    // The empty case sends no Range header at all, which is the plain download.
    if (!c.range.empty()) headers.emplace("Range", c.range);
    auto result = client.Get(("/api/archives/0/files/" + hex(kLarge) + "/raw").c_str(), headers);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    // get_header_value gives an empty string for a missing header, so the cases with "" also check
    // that a 200 answer has no Content-Range.
    EXPECT_EQ(result->get_header_value("Content-Range"), c.content_range);
    if (c.status == 416) {
      EXPECT_EQ(body_of(result)["kind"], "RangeNotSatisfiable");
    } else {
      EXPECT_EQ(result->body.size(), c.length);
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 300,000 bytes twice.
      EXPECT_TRUE(result->body == whole.substr(c.first, c.length));
    }
  }
}

TEST(ServeCommand, AShortExpansionIsRefusedWithItsReason) {
  // A compressed file whose prefix declares more than its stream gives: the
  // bytes it expands to are not the file.
  TempDir dir;
  // The stream really expands to 39 bytes. Overwriting its first two bytes, low byte first, with
  // 0x00 and 0x10 makes the declared size 0x1000, which is 4,096.
  Bytes stream = lrs_compress(Bytes(39, 0x41));
  stream[0] = 0x00;
  stream[1] = 0x10;  // 4,096 declared
  ArchiveBuilder builder;
  // The stream is already compressed, so the flag is set directly; compressing it again would bury
  // the altered prefix inside a new stream.
  builder.add_file(0x02000006, stream, {.bit_flags = 1});
  builder.build().write(dir.file("short.dat"));
  // Declared after dir, so it is destroyed before it: the server has stopped by the time the
  // directory goes.
  ServeProcess server({"serve", dir.file("short.dat").string()});
  // Both forms must give 422. The mismatch therefore has to be found before the status line is
  // sent, even when a range asks for the first 1,024 bytes only.
  for (const char* range : {"", "bytes=0-1023"}) {
    auto result = server.client().Get("/api/archives/0/files/0x02000006/raw", {{"Range", range}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 422);
    const Json body = body_of(result);
    EXPECT_EQ(body["kind"], "DecompressionFailed");
    EXPECT_EQ(body["error"], "file 0x02000006 expands to 39 bytes, but its size prefix declares 4096");
  }
  // The stored form involves no expansion, so the same file can still be fetched as it lies in the
  // archive.
  EXPECT_EQ(server.client().Get("/api/archives/0/files/0x02000006/raw?stored=1")->body.size(), stream.size());
}

TEST(ServeCommand, AChainThatComesBackToABlockIsRefusedAsTheLibraryRefusesIt) {
  // Its last block names its second: served by the block map, its bytes
  // would go round and round.
  TempDir dir;
  ArchiveBuilder builder;
  builder.add_file(0x02000007, patterned_bytes(100'000, 3));  // more than a piece of an answer
  ArchiveImage image = builder.build();
  const ChainPlacement chain = image.file(0x02000007).chain;
  // After this the chain runs 0, 1, 2, 3, 1, 2, 3 and so on without an end. The image is changed
  // before write(), so the loop is in the file the server opens.
  image.set_next_block(chain.blocks[3], chain.blocks[1]);
  image.write(dir.file("loop.dat"));
  ServeProcess server({"serve", dir.file("loop.dat").string()});
  for (const char* path : {"/api/archives/0/files/0x02000007/raw", "/api/archives/0/files/0x02000007/raw?stored=1"}) {
    SCOPED_TRACE(path);
    // Asks for just 100 bytes, yet the damaged chain must be refused with a status and not
    // discovered halfway through an answer.
    auto result = server.client().Get(path, {{"Range", "bytes=4500-4599"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 422);
    const Json body = body_of(result);
    // The message gives two offsets: where the chain starts, blocks[0], and the first block met a
    // second time, blocks[1].
    EXPECT_EQ(body["kind"], "Corruption");
    EXPECT_EQ(body["error"],
              fmt::format("cannot read file 0x02000007: the archive is damaged: the chain at offset 0x{:08X} "
                          "comes back to the block at 0x{:08X}",
                          chain.blocks[0], chain.blocks[1]));
  }
}

TEST_F(ServeTest, FieldsLieInsideTheFileAndNameTheRecordsValues) {
  for (std::uint32_t id : {kTaboo, kNameFilter, kBadData, kQuality, kRender}) {
    SCOPED_TRACE(hex(id));
    const Json body = body_of(get("/api/archives/0/files/" + hex(id) + "/fields"));
    ASSERT_FALSE(body["fields"].empty());
    const auto size = body["size"].get<std::uint64_t>();
    for (const Json& field : body["fields"]) {
      // Offset plus length may equal the size, for a field that ends with the file's last byte,
      // but must not exceed it.
      EXPECT_LE(field["offset"].get<std::uint64_t>() + field["length"].get<std::uint64_t>(), size) << field.dump();
    }
    // In these record types the first four bytes hold the file's own id, so the first field can be
    // checked without knowing the rest of the layout.
    const Json& first = body["fields"][0];
    EXPECT_EQ(first["path"], "id");
    EXPECT_EQ(first["offset"], 0);
    EXPECT_EQ(first["length"], 4);
    EXPECT_EQ(first["value"], id);
  }
  const Json taboo = body_of(get("/api/archives/0/files/" + hex(kTaboo) + "/fields"));
  // Without this flag the test would pass if the path were missing, since the comparison inside
  // the loop would simply not run.
  bool found = false;
  for (const Json& field : taboo["fields"]) {
    if (field["path"] == "entries[1].banned_patterns[0]") {
      EXPECT_EQ(field["value"], kHostilePattern);
      found = true;
    }
  }
  EXPECT_TRUE(found);
  // A list of 25,000 ids: its elements up to the bound, every other field.
  const Json huge = body_of(get("/api/archives/0/files/" + hex(kHugeQuality) + "/fields"));
  EXPECT_TRUE(huge["truncated"].get<bool>());
  std::size_t elements = 0;
  bool whole_list = false;
  for (const Json& field : huge["fields"]) {
    const auto path = field["path"].get<std::string>();
    // Elements have paths such as "did_stat_filter[7]", while the list itself has the bare name,
    // so the closing bracket tells them apart.
    if (path.ends_with("]")) ++elements;
    // The list's own field still spans all 25,000 ids at 4 bytes each, 100,000 bytes, although the
    // elements listed stop at 20,000.
    if (path == "did_stat_filter") whole_list = field["length"] == 100'000;
  }
  EXPECT_EQ(elements, 20'000u);
  EXPECT_TRUE(whole_list);
  EXPECT_FALSE(taboo["truncated"].get<bool>());
  const Json broken = body_of(get("/api/archives/0/files/" + hex(kBrokenQuality) + "/fields"));
  ASSERT_FALSE(broken["fields"].empty());  // what was read before the failure
  EXPECT_EQ(broken["fields"][0]["path"], "id");
}

// Checks pages against the unpaged list, so an index from one answer can be used as an offset in
// another. It uses kHugeQuality because its list is cut, and truncated must be reported on a page
// that lies far from the cut.
TEST_F(ServeTest, FieldsComeAPageAtATimeWithTheFieldHoldingBytes) {
  const std::string base = "/api/archives/0/files/" + hex(kHugeQuality) + "/fields";
  const Json whole = body_of(get(base));
  const auto total = whole["total"].get<std::size_t>();
  // total counts the fields listed after the cut, not the ids in the file, and without a limit all
  // of them are returned.
  ASSERT_EQ(total, whole["fields"].size());
  EXPECT_EQ(whole["cut_at"], 20'000);
  struct Page {
    std::size_t offset, limit, count;
  };
  // An offset of total - 2 leaves 2 of the 10 asked for. An offset at or past the end is an empty
  // page, not an error, and 4,000,000,000 is more than a signed 32-bit integer holds.
  for (const Page& page :
       {Page{0, 10, 10}, Page{5000, 3, 3}, Page{total - 2, 10, 2}, Page{total, 10, 0}, Page{4'000'000'000, 10, 0}}) {
    SCOPED_TRACE(page.offset);
    auto result = get(base + "?offset=" + std::to_string(page.offset) + "&limit=" + std::to_string(page.limit));
    ASSERT_EQ(result->status, 200) << result->body;
    const Json body = body_of(result);
    EXPECT_EQ(body["total"], total);
    EXPECT_TRUE(body["truncated"].get<bool>());
    ASSERT_EQ(body["fields"].size(), page.count);
    for (std::size_t i = 0; i < page.count; ++i) EXPECT_EQ(body["fields"][i], whole["fields"][page.offset + i]);
  }
  // The smallest field holding the bytes, by its index in the whole list.
  const std::string render = "/api/archives/0/files/" + hex(kRender) + "/fields?limit=0";
  const Json all = body_of(get("/api/archives/0/files/" + hex(kRender) + "/fields"))["fields"];
  struct Holding {
    std::string query;
    Json path;
  };
  // In this file id fills bytes 0-3, textures bytes 9-16 and textures[0] bytes 13-16. Bytes 3-4
  // cross the end of id, so no field holds them. Bytes 13-16 lie in both the list and its element,
  // and the smaller wins; bytes 9-16 need the whole list. Byte 999 is outside the file.
  for (const Holding& h : {Holding{"&at=0", "id"}, Holding{"&at=1&length=3", "id"}, Holding{"&at=3&length=2", nullptr},
                           Holding{"&at=13&length=4", "textures[0]"}, Holding{"&at=9&length=8", "textures"},
                           Holding{"&at=999", nullptr}}) {
    SCOPED_TRACE(h.query);
    const Json body = body_of(get(render + h.query));
    EXPECT_TRUE(body["fields"].empty());
    const Json& index = body["holding"];
    // The index refers to the complete list in all, although this answer's own fields array is
    // empty.
    EXPECT_EQ(index.is_null() ? Json(nullptr) : all[index.get<std::size_t>()]["path"], h.path);
  }
  // These are refused and not read in part or clamped: "1e3" is not taken as 1, and 99999999999
  // does not fit in 32 bits.
  for (const char* bad : {"?offset=-1", "?limit=x", "?at=1e3", "?length=99999999999"}) {
    auto result = get(base + bad);
    EXPECT_EQ(result->status, 400) << bad;
    EXPECT_EQ(body_of(result)["kind"], "BadRequest");
  }
}

/// The JSON pointer of a field path: "entries[7].banned_patterns[0]" is
/// "/entries/7/banned_patterns/0".
Json::json_pointer pointer_of(std::string path) {
  std::string pointer = "/";
  // A dot or an opening bracket starts a new token and a closing bracket is dropped. The
  // characters ~ and / have a special meaning in a JSON pointer and are not escaped here, so field
  // names must not contain them. A numeric token finds an array element or, in an object, the
  // member with that key.
  for (char c : path) {
    if (c == '.' || c == '[') {
      pointer += '/';
    } else if (c != ']') {
      pointer += c;
    }
  }
  return Json::json_pointer(pointer);
}

// Ties two views of a file together: a field's path, turned into a JSON pointer, must lead to the
// same value in the record's JSON. The cases place pages at the start, middle and end of lists and
// maps, because a page that begins inside a map still has to name its members correctly.
TEST_F(ServeTest, APageOfFieldsNamesTheValuesOfTheWholeRecordsJson) {
  struct Page {
    std::uint32_t id;
    const char* where;
    std::size_t offset, limit;
  };
  // Marks a page near the end, whose offset depends on how many fields the file has and is worked
  // out in the loop.
  constexpr std::size_t kToEnd = SIZE_MAX;
  for (const Page& page :
       {Page{kHugeQuality, "first", 0, 40}, Page{kHugeQuality, "middle", 12'345, 40},
        Page{kHugeQuality, "last", kToEnd, 40}, Page{kHugeQuality, "past the end", 30'000, 40},
        Page{kTaboo, "a map of structs, whole", 0, 1000}, Page{kNameFilter, "a map of structs, from its middle", 5, 12},
        Page{kRender, "first", 0, 3}, Page{kBadData, "a map of numbers", 1, 1000}}) {
    SCOPED_TRACE(fmt::format("{} {}", hex(page.id), page.where));
    const std::string base = "/api/archives/0/files/" + hex(page.id);
    const Json record = body_of(get(base))["record"];
    const Json whole = body_of(get(base + "/fields"))["fields"];
    // Seven fields from the end with a limit of 40, so the page is cut short by the list and not
    // by the limit.
    const std::size_t offset = page.offset == kToEnd ? whole.size() - 7 : page.offset;
    auto result = get(fmt::format("{}/fields?offset={}&limit={}", base, offset, page.limit));
    ASSERT_EQ(result->status, 200) << result->body;
    const Json fields = body_of(result)["fields"];
    // The test for an offset past the end comes first, as the unsigned subtraction would otherwise
    // wrap to a huge number.
    const std::size_t expected = offset >= whole.size() ? 0 : std::min(page.limit, whole.size() - offset);
    ASSERT_EQ(fields.size(), expected);
    std::size_t members = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Json& field = fields[i];
      EXPECT_EQ(field, whole[offset + i]);
      const auto pointer = pointer_of(field["path"].get<std::string>());
      if (!record.contains(pointer)) continue;  // a count, a key or a skipped byte: its bytes' number
      const Json& value = record.at(pointer);
      // A list or map has a null value in the field list, since its contents follow as fields of
      // their own; other values must match exactly.
      EXPECT_EQ(field["value"], value.is_structured() ? Json(nullptr) : value) << field.dump();
      ++members;
    }
    // Paths that are not in the record are skipped above, so a page on which every path failed to
    // resolve would pass unnoticed without this check.
    if (!fields.empty()) {
      EXPECT_GT(members, 0u);
    }
  }
  // Which fields hold file ids, as the record types describe them.
  const Json types = body_of(get("/api/archives"))["record_types"];
  ASSERT_EQ(types[0]["name"], "RenderTexture");
  // The brackets in "textures[]" stand for every element of the list, so a client can tell which
  // fields link to other files.
  EXPECT_EQ(types[0]["file_ids"], Json::array({"id", "textures[]"}));
  for (const Json& type : types) {
    if (type["name"] != "RenderTexture") {
      EXPECT_EQ(type["file_ids"], Json::array({"id"})) << type.dump();
    }
  }
}

TEST_F(ServeTest, FileWithoutItsRecordIsTheEntryAlone) {
  const Json body = body_of(get("/api/archives/0/files/" + hex(kRender) + "?record=0"));
  EXPECT_EQ(body["type"], "RenderTexture");
  EXPECT_FALSE(body.contains("record"));
  EXPECT_EQ(body["entry"]["id"], kRender);
  // Nothing is read: a file that does not parse answers with its entry.
  auto broken = get("/api/archives/0/files/" + hex(kBrokenQuality) + "?record=0");
  // The same file answers 422 when its record is asked for.
  EXPECT_EQ(broken->status, 200);
  EXPECT_EQ(get("/api/archives/0/files/" + hex(kRender) + "?record=2")->status, 400);
}

TEST_F(ServeTest, FilesByTheLeadingDigitsOfTheirIds) {
  struct Case {
    std::string digits;
    std::size_t total;
  };
  // The digits are matched against the id written with all eight digits, so a leading zero
  // matters: 0x1 finds the one id that begins with 1, while 0x01 finds the 400 that begin with 01.
  // The 0x is optional, letter case is ignored, and an odd number of digits is fine, unlike in
  // prefix=.
  for (const Case& c : {Case{"0x0E00001", 2}, Case{"0E00001E", 1}, Case{"0x0e01", 3}, Case{"0x1", 1}, Case{"0x01", 400},
                        Case{"0x7", 0}}) {
    SCOPED_TRACE(c.digits);
    auto result = get("/api/archives/0/files?id=" + c.digits);
    ASSERT_EQ(result->status, 200) << result->body;
    EXPECT_EQ(body_of(result)["total"], c.total);
  }
  // Refused are no digits at all, nine digits where an id has eight, and a character that is not a
  // hex digit.
  for (const char* bad : {"0x", "0x123456789", "0xG"})
    EXPECT_EQ(get(std::string("/api/archives/0/files?id=") + bad)->status, 400) << bad;
}

TEST_F(ServeTest, BlockMapClassifiesEveryBlock) {
  auto result = get("/api/archives/0/blocks");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  const Json body = body_of(result);
  const auto size = std::filesystem::file_size(old_path());
  // Rounds up, so a partial block at the end of the file still counts as one.
  EXPECT_EQ(body["block_count"], (size + 1023) / 1024);
  // The map is a string with one character per block, so a character's position is its block
  // number.
  EXPECT_EQ(body["blocks"].get<std::string>().size(), body["block_count"].get<std::uint64_t>());
  std::uint64_t sum = 0;
  for (const auto& [name, count] : body["counts"].items()) sum += count.get<std::uint64_t>();
  // The classes must not overlap or leave a gap: a block counted twice or not at all would break
  // this sum.
  EXPECT_EQ(sum, body["block_count"]);
  EXPECT_EQ(body["counts"]["header"], 1);
  EXPECT_GT(body["counts"]["directory"], 0);
  EXPECT_GT(body["counts"]["compressed"], 0);
  // 300,000 / 1,020 is 294 in whole numbers, one less than the 295 blocks the file needs, so this
  // is a lower bound.
  EXPECT_GE(body["counts"]["fragmented"], 300'000 / 1020);  // the large file's chain
  EXPECT_FALSE(body["truncated"].get<bool>());
  EXPECT_EQ(get("/api/archives/3/blocks")->status, 404);
}

TEST_F(ServeTest, ShowFieldsListsWhereEachFieldLies) {
  const auto [status, json] = run_vdat_output({"show", old_path().string(), hex(kRender), "--json", "--fields"});
  ASSERT_EQ(status, 0);
  const Json fields = Json::parse(json)["fields"];
  ASSERT_EQ(fields.size(), 6u);  // id, unknown, unknown_byte, textures, its count, one texture
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  // Whole objects are compared, so an additional member would fail.
  EXPECT_EQ(fields[0], (Json{{"path", "id"}, {"offset", 0}, {"length", 4}}));
  // The list's 8 bytes are its 4-byte count at offset 9 and its one texture id at offset 13.
  EXPECT_EQ(fields[3], (Json{{"path", "textures"}, {"offset", 9}, {"length", 8}}));
  EXPECT_EQ(fields[5], (Json{{"path", "textures[0]"}, {"offset", 13}, {"length", 4}}));
  const auto [text_status, text] = run_vdat_output({"show", old_path().string(), hex(kRender), "--fields"});
  EXPECT_EQ(text_status, 0);
  EXPECT_NE(text.find("fields:\n  offset    length  path\n       0         4  id\n"), std::string::npos) << text;
}

TEST_F(ServeTest, DiffIsWhatDiffRecordsJsonWrites) {
  auto result = get("/api/diff", two_);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  const auto [status, text] =
      run_vdat_output({"diff", "--records", "--json", old_path().string(), new_path().string()});
  EXPECT_EQ(status, 2);  // the unreadable file
  // Compares the entire document and not selected members, so any difference between the server's
  // diff and the command's shows up here.
  EXPECT_EQ(body_of(result), Json::parse(text));
  EXPECT_EQ(body_of(result)["summary"]["added"], 1);
}

TEST_F(ServeTest, OnlyItsOwnNamesAsHost) {
  const std::string port = std::to_string(one_->port());
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"LocalHost:" + port, 200},
      {"[::1]:" + port, 200},
      {"evil.example:" + port, 421},
      {"127.0.0.1", 421},
      {"localhost:1", 421},
      {"127.0.0.1.evil.example:" + port, 421},
      {"", 421},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto client = one_->client();
    // A Host given here replaces the one httplib would add by itself.
    auto result = client.Get("/api/archives", {{"Host", c.host}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(body_of(result)["kind"], "MisdirectedRequest");
    }
  }
}

TEST_F(ServeTest, OnlyGetAndHead) {
  auto client = one_->client();
  EXPECT_EQ(client.Head("/api/archives")->status, 200);
  EXPECT_EQ(client.Head("/")->status, 200);
  // httplib::Result can be moved but not copied, so the temporaries are moved into the vector and
  // checked together.
  std::vector<httplib::Result> results;
  results.push_back(client.Post("/api/archives"));
  results.push_back(client.Put("/api/archives"));
  results.push_back(client.Delete("/api/archives"));
  results.push_back(client.Patch("/api/archives"));
  results.push_back(client.Options("/api/archives"));
  results.push_back(client.Post("/"));
  for (const auto& result : results) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 405);
    // HTTP requires a 405 answer to list the allowed methods in Allow.
    EXPECT_EQ(result->get_header_value("Allow"), "GET, HEAD");
  }
}

TEST_F(ServeTest, EveryResponseCarriesTheSafetyHeadersAndNoCors) {
  // Mixes pages, assets, API answers, a raw download and errors, since a header set in just one
  // kind of handler would be missing from the others.
  for (const std::string path :
       {"/", "/files?prefix=0x0E00", "/file/0x0E00001E", "/assets/app.js", "/assets/style.css", "/api/archives",
        "/api/archives/0/files/0x0E00001E/raw", "/api/nothing", "/api/archives/0/files/0xZZ"}) {
    SCOPED_TRACE(path);
    auto client = one_->client();
    // Sends an Origin as a browser would for a page from another site, so that a server with
    // cross-origin rules would have reason to answer with Access-Control headers.
    auto result = client.Get(path.c_str(), {{"Origin", "http://evil.example"}});
    ASSERT_TRUE(result);
    const std::string csp = result->get_header_value("Content-Security-Policy");
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos);
    EXPECT_NE(csp.find("style-src 'self'"), std::string::npos);
    EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos);
    EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
    for (const auto& [name, value] : result->headers) {
      EXPECT_FALSE(name.starts_with("Access-Control")) << name;
    }
  }
  // With nosniff a browser does not guess a type, so a script or page sent with the wrong
  // Content-Type would not work.
  EXPECT_EQ(get("/")->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get("/assets/app.js")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
}

TEST_F(ServeTest, ConcurrentClientsAllGetTheirAnswers) {
  const std::vector<std::pair<std::string, int>> requests = {
      {"/api/archives", 200},
      {"/api/archives/0/files?sort=-size&limit=50", 200},
      {"/api/archives/0/files/" + hex(kTaboo), 200},
      {"/api/archives/0/files/" + hex(kTaboo) + "/fields", 200},
      {"/api/archives/0/files/" + hex(kLarge) + "/raw", 200},
      {"/api/archives/0/files/" + hex(kUnreadable), 200},
      {"/api/archives/0/files/" + hex(kUnreadable) + "/raw", 422},
      {"/api/archives/0/files/" + hex(kBrokenQuality), 422},
      {"/api/archives/0/files/0xZZ", 400},
      {"/", 200},
  };
  std::atomic<int> failures = 0;
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them, as they are joined below.
    clients.emplace_back([&, t] {
      auto client = one_->client();
      // Even threads reuse one connection and odd ones open a new one for each request, so both
      // kinds are under way at the same time.
      client.set_keep_alive(t % 2 == 0);
      for (int i = 0; i < 40; ++i) {
        // Each thread starts one entry further on: thread 3 begins with requests[3]. Its 40
        // requests go through the 10 entries four times, so different requests overlap.
        const auto& [path, status] = requests[static_cast<std::size_t>(i + t) % requests.size()];
        auto result = client.Get(path.c_str());
        if (!result || result->status != status) ++failures;
      }
    });
  }
  // The joins must come before failures is read, and before the locals the threads refer to are
  // destroyed.
  for (auto& c : clients) c.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(get("/api/archives")->status, 200);  // still serving
}

TEST_F(ServeTest, DiffHtmlIsOneSelfContainedPageWrittenWhole) {
  const auto report = dir_->file("report.html");
  const auto [status, out] =
      run_vdat_output({"diff", old_path().string(), new_path().string(), "--html", report.string()});
  EXPECT_EQ(status, 2);  // the unreadable file, as without --html
  EXPECT_EQ(out, "");
  std::ifstream in(report);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(page.starts_with("<!doctype html>"));
  EXPECT_NE(page.find("<th class=\"added\">added</th><td class=\"num\">1</td>"), std::string::npos);
  EXPECT_NE(page.find("0x01000FFF  321 bytes"), std::string::npos);
  EXPECT_NE(page.find("textures: added 0x05000003"), std::string::npos) << page;
  // Archive text is escaped; nothing is fetched from elsewhere.
  EXPECT_NE(page.find("&quot;&lt;script&gt;alert(2)&lt;/script&gt;&quot;"), std::string::npos);
  // The escaped form was found just above; this makes sure the raw form does not occur as well.
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  for (const char* outside : {"src=", "href=", "@import", "url("})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  // Looks for leftovers of an unfinished write: once the command has ended, no file with "partial"
  // in its name may remain beside the report.
  for (const auto& entry : std::filesystem::directory_iterator(dir_->path())) {
    EXPECT_EQ(entry.path().filename().string().find("partial"), std::string::npos);
  }
}

TEST(ServeCommand, ALargeRecordIsAnsweredAsShowJsonWritesIt) {
  // 300,000 texture ids, 1.2 MB: answered as it is written out, not held.
  TempDir dir;
  RenderTexture render;
  render.id = 0x15000009;
  render.unknown = -1;
  // The ids are consecutive, 0x05000000 to 0x050493DF, so a lost, repeated or misplaced piece of
  // the answer changes the list.
  for (std::uint32_t i = 0; i < 300'000; ++i) render.textures.push_back(0x05000000 + i);
  ArchiveBuilder builder;
  builder.add_file(render.id, encode(render), {.compressed = true});
  builder.build().write(dir.file("large.dat"));
  ServeProcess server({"serve", dir.file("large.dat").string()});
  auto result = server.client().Get("/api/archives/0/files/0x15000009");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
  const Json body = body_of(result);
  const auto [status, shown] = run_vdat_output({"show", dir.file("large.dat").string(), "0x15000009", "--json"});
  ASSERT_EQ(status, 0);
  const Json show = Json::parse(shown);
  EXPECT_EQ(body["id"], show["id"]);
  EXPECT_EQ(body["type"], show["type"]);
  // EXPECT_TRUE keeps a failure from printing two lists of 300,000 ids.
  EXPECT_TRUE(body["record"] == show["record"]);
  EXPECT_EQ(body["entry"]["id"], 0x15000009);
  EXPECT_EQ(server.client().Get("/api/archives/0/files/0x15000009/raw", {{"Range", "bytes=-4"}})->body.size(), 4u);
}

TEST(ServeCommand, StopsCleanlyOnSigintAndSigterm) {
  TempDir dir;
  write_serve_archive(dir.file("a.dat"), ServeVersion::Old);
  for (int signal : {SIGINT, SIGTERM}) {
    // Each signal needs its own server, since stop() ends the process. Port 0 lets the system
    // choose a free port, which port() then takes from the first line.
    ServeProcess server({"serve", dir.file("a.dat").string(), "--port", "0"});
    ASSERT_EQ(server.client().Get("/api/archives")->status, 200);
    // 0 means that the server handled the signal and exited by itself; had the signal killed it,
    // stop() would return -1.
    EXPECT_EQ(server.stop(signal), 0) << signal;
  }
}

TEST(ServeCommand, AnotherLoopbackAddressIsItsOwnHost) {
  TempDir dir;
  write_serve_archive(dir.file("a.dat"), ServeVersion::Old);
  ServeProcess server({"serve", dir.file("a.dat").string(), "--bind", "127.0.0.2"});
  EXPECT_TRUE(std::regex_match(server.first_line(), std::regex(R"(http://127\.0\.0\.2:[0-9]+/)")));
  httplib::Client client("127.0.0.2", server.port());
  EXPECT_EQ(client.Get("/api/archives")->status, 200);
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_EQ(server.errors(), "");
}

TEST(ServeCommand, ANonLoopbackAddressIsWarnedAbout) {
  TempDir dir;
  write_serve_archive(dir.file("a.dat"), ServeVersion::Old);
  // A documentation address no interface has: the warning, then the failure to listen.
  ServeProcess server({"serve", dir.file("a.dat").string(), "--bind", "192.0.2.1"});
  // The child ends without printing a line, so the constructor meets the end of the pipe and
  // leaves the line empty.
  EXPECT_EQ(server.first_line(), "");
  EXPECT_EQ(server.stop(SIGTERM), 1);
  EXPECT_NE(
      server.errors().find("warning: listening on 192.0.2.1, not loopback: the archive is visible to the network"),
      std::string::npos)
      << server.errors();
}

TEST(ServeCommand, AnArchiveThatDoesNotOpenFailsAtStart) {
  TempDir dir;
  // Ten zero bytes, too few to be an archive.
  const auto path = dir.write_file("short.dat", Bytes(10));
  ServeProcess server({"serve", path.string()});
  EXPECT_EQ(server.first_line(), "");
  EXPECT_EQ(server.stop(SIGTERM), 1);
}

TEST(ServeCommand, AVdatWithoutItsServerProgramSaysSo) {
  // vdat starts the server program installed with it, found from its own
  // path: a copy of vdat alone has none.
  TempDir dir;
  write_serve_archive(dir.file("a.dat"), ServeVersion::Old);
  const auto lone_vdat = dir.file("vdat");
  // The copy keeps its permission bits, so it can be run. The constructor therefore succeeds, and
  // the failure has to come from the copy itself, through its exit status and error output.
  std::filesystem::copy_file(VDAT_EXECUTABLE, lone_vdat);
  ServeProcess server({"serve", dir.file("a.dat").string()}, lone_vdat.string());
  EXPECT_EQ(server.first_line(), "");
  EXPECT_EQ(server.stop(SIGTERM), 1);
  EXPECT_TRUE(server.errors().starts_with("vdat serve: cannot start the server program ")) << server.errors();
  EXPECT_NE(server.errors().find("vdat-serve: No such file or directory"), std::string::npos) << server.errors();
}

}  // namespace
}  // namespace vennick::dat::testing
