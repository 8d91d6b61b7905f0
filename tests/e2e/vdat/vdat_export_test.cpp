// vdat export, end to end: two versions of an archive exported to one
// SQLite database, and the example queries of docs/export.md run on it as
// they are written there; JSON lines and CSV of the same; failures as rows,
// and --strict; SIGINT, SIGTERM and SIGHUP part way through.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_vdat.hpp"
#include "support/temp_dir.hpp"
#include "test_files.hpp"
#include "vennick/dat/record.hpp"
#include "writer/archive_writer.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr std::uint32_t kTexture = 0x06000010;

/// Version 1 and 2 of an archive. 2 changes 0x06000011 and 0x15000002
/// (which then names 0x06000010), drops 0x06000012, adds 0x06000013.
struct Versions {
  TempDir dir;
  std::filesystem::path v1 = dir.path() / "v1.dat";
  std::filesystem::path v2 = dir.path() / "v2.dat";

  Versions() {
    for (const int version : {1, 2}) {
      ArchiveBuilder builder;
      builder.add_file(kTexture, patterned_bytes(300, 1));
      builder.add_file(0x06000011, patterned_bytes(200, version == 1 ? 2 : 22));
      if (version == 1) builder.add_file(0x06000012, patterned_bytes(100, 3));
      if (version == 2) builder.add_file(0x06000013, patterned_bytes(50, 4));
      builder.add_file(0x15000001, encode(RenderTexture{0x15000001, 7, 1, {kTexture, 0x06000011}}));
      const std::uint32_t second = version == 1 ? 0x06000012 : kTexture;
      builder.add_file(0x15000002, encode(RenderTexture{0x15000002, 7, 1, {second}}), {.compressed = true});
      TabooTable taboo{0x0E00001E, {}};
      taboo.entries[3] = TabooTableEntry{1, 2, {"a, \"word\"", "other"}};
      taboo.entries[1] = TabooTableEntry{5, 6, {"swordfish"}};
      builder.add_file(0x0E00001E, encode(taboo));
      builder.add_file(0x0E010002, Bytes{1, 2, 3});  // a QualityFilter cut short
      builder.write(version == 1 ? v1 : v2);
    }
  }
};

/// The ```sql blocks of docs/export.md, in order.
std::vector<std::string> documented_queries() {
  std::ifstream in(VDAT_EXPORT_DOC);
  std::vector<std::string> queries;
  std::string line;
  std::string* query = nullptr;
  while (std::getline(in, line)) {
    if (query == nullptr && line == "```sql") {
      query = &queries.emplace_back();
    } else if (query != nullptr && line == "```") {
      query = nullptr;
    } else if (query != nullptr) {
      *query += line + "\n";
    }
  }
  return queries;
}

Rows query(const std::filesystem::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << sql;
  Rows rows;
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    auto& row = rows.emplace_back();
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const auto* text = sqlite3_column_text(statement, i);
      row.emplace_back(text == nullptr ? "NULL" : reinterpret_cast<const char*>(text));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

TEST(VdatExport, DocumentedQueriesAnswerOverTwoVersions) {
  const Versions versions;
  const auto out = versions.dir.path() / "both.sqlite";
  const VdatRun run = run_vdat({"export", versions.v1, versions.v2, "-o", out});
  ASSERT_EQ(run.status, 0) << run.err;
  // The QualityFilter of each archive does not parse: a row, not a stop.
  EXPECT_EQ(run.err, "vdat export: 2 archive(s) or file(s) could not be read or parsed; their rows say why\n");

  const std::vector<std::string> queries = documented_queries();
  ASSERT_EQ(queries.size(), 5u);
  const Rows changed{{"0x06000011", "NULL", "changed"},
                     {"0x06000012", "NULL", "removed"},
                     {"0x06000013", "NULL", "added"},
                     {"0x15000002", "RenderTexture", "changed"}};
  EXPECT_EQ(query(out, queries[0]), changed);
  const Rows referencing{{versions.v1.string(), "0x15000001", "RenderTexture", "textures"},
                         {versions.v2.string(), "0x15000001", "RenderTexture", "textures"},
                         {versions.v2.string(), "0x15000002", "RenderTexture", "textures"}};
  EXPECT_EQ(query(out, queries[1]), referencing);
  const Rows sizes = query(out, queries[2]);
  ASSERT_EQ(sizes.size(), 4u);
  EXPECT_EQ(sizes[0][0], "QualityFilter");
  EXPECT_EQ(sizes[1][0], "RenderTexture");
  EXPECT_EQ(sizes[3], (std::vector<std::string>{"other", "3", "600", "600"}));
  const Rows words{{"1", "swordfish"}, {"3", "a, \"word\""}};
  EXPECT_EQ(query(out, queries[3]), words);
  const Rows failures = query(out, queries[4]);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0][1], "0x0E010002");
  EXPECT_TRUE(failures[0][2].starts_with("file 0x0E010002 does not parse as QualityFilter: ")) << failures[0][2];

  // Every record field is in its table; the struct map's rows link to their lists.
  EXPECT_EQ(query(out, "SELECT id, unknown, unknown_byte FROM RenderTexture ORDER BY entry LIMIT 1"),
            (Rows{{std::to_string(0x15000001), "7", "1"}}));
  EXPECT_EQ(query(out, "SELECT count(*) FROM TabooTable_entries_banned_patterns"), (Rows{{"6"}}));
  EXPECT_EQ(query(out, "PRAGMA foreign_key_check"), Rows{});
}

TEST(VdatExport, UnreadableArchivesAreRowsUnlessStrict) {
  const Versions versions;
  const auto missing = versions.dir.path() / "missing.dat";
  const auto out = versions.dir.path() / "out.sqlite";
  VdatRun run = run_vdat({"export", versions.v1, missing, "-o", out});
  ASSERT_EQ(run.status, 0) << run.err;
  const Rows archives = query(out, "SELECT archive, error IS NULL, file_count FROM archives ORDER BY archive");
  EXPECT_EQ(archives, (Rows{{"1", "1", "7"}, {"2", "0", "NULL"}}));

  std::filesystem::remove(out);
  run = run_vdat({"export", "--strict", versions.v1, "-o", out});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("vdat export: file 0x0E010002 does not parse as QualityFilter: ")) << run.err;
  EXPECT_FALSE(std::filesystem::exists(out));
  // Nothing but what was there before: no temporary name left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(versions.dir.path()), {}), 2);
}

TEST(VdatExport, JsonLinesCarryRecordsAsShowWritesThem) {
  const Versions versions;
  const auto out = versions.dir.path() / "v1.jsonl";
  const VdatRun run = run_vdat({"export", "--format", "jsonl", versions.v1, "-o", out});
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream in(out);
  std::vector<nlohmann::ordered_json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::ordered_json::parse(line));
  ASSERT_EQ(lines.size(), 7u);
  const auto& texture = lines[3];  // ids ascending: three textures, then 0x0E00001E...
  EXPECT_EQ(texture["archive"], versions.v1.string());
  const VdatRun show = run_vdat({"show", "--json", versions.v1, "0x0E00001E"});
  EXPECT_EQ(texture["record"], nlohmann::ordered_json::parse(show.out)["record"]);
  EXPECT_EQ(lines[4]["error"].get<std::string>().substr(0, 25), "file 0x0E010002 does not ");
  EXPECT_EQ(lines[0]["expanded_size"], 300);
  EXPECT_EQ(lines[0]["sha256"].get<std::string>().size(), 64u);
}

TEST(VdatExport, CsvQuotesAsRfc4180) {
  const Versions versions;
  const auto out = versions.dir.path() / "csv";
  const VdatRun run = run_vdat({"export", "--format", "csv", "--type", "TabooTable", versions.v1, "-o", out});
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream in(out / "TabooTable_entries_banned_patterns.csv", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "parent,position,value\r\n1,0,swordfish\r\n2,0,\"a, \"\"word\"\"\"\r\n2,1,other\r\n");
  std::ifstream entries(out / "entries.csv");
  std::string header;
  std::getline(entries, header);
  EXPECT_EQ(header, "entry,archive,id,type,expanded_size,stored_size,flags,timestamp,version,offset,sha256,error\r");
}

/// Whether `directory` holds a temporary name; false while it does not exist.
bool has_partial_name(const std::filesystem::path& directory) {
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(directory, ec)) {
    if (item.path().filename().string().starts_with(".vdat-partial-")) return true;
  }
  return false;
}

// A signal while the output is written ends the process by that signal
// (status 128 + its number in the shell), and takes every temporary name
// the run made with it, and the directory it made for CSV files; what
// stood there before (the old output, a user's file of a like name) stays
// as it was. The text formats write under temporary names
// (VDAT_WRITE_NAMING=rename) so that there are names to see.
TEST(VdatExport, ASignalLeavesNoPartialFileAndTouchesNothingElse) {
  TempDir dir;
  ArchiveBuilder builder;
  constexpr std::uint32_t kRecords = 40000;  // a moment's work
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    builder.add_file(0x15000001 + i, encode(RenderTexture{0x15000001 + i, 7, 1, {kTexture, 0x06000011 + i}}));
  }
  const auto archive = dir.file("many.dat");
  builder.write(archive);

  const struct {
    std::string format;
    int signal_number;
    bool output_stood_before;
  } cases[] = {
      {"sqlite", SIGINT, true}, {"sqlite", SIGTERM, false}, {"jsonl", SIGHUP, true},
      {"csv", SIGINT, false},   {"csv", SIGTERM, true},
  };
  int signalled = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(fmt::format("{} {}", c.format, c.signal_number));
    const std::string place_name = fmt::format("place{}", i);
    const auto place = dir.file(place_name);
    ASSERT_TRUE(std::filesystem::create_directory(place));
    const auto out = place / "out";
    const Bytes user_file = bytes_of("a user's notes");
    dir.write_file(place_name + "/.vdat-partial-notes.txt", user_file);
    const Bytes old_output = bytes_of("the previous export");
    if (c.output_stood_before && c.format == "csv") {
      ASSERT_TRUE(std::filesystem::create_directory(out));
      dir.write_file(place_name + "/out/entries.csv", old_output);
    } else if (c.output_stood_before) {
      dir.write_file(place_name + "/out", old_output);
    }
    const std::set<std::string> before = names_in(place);
    // Where the temporary names appear: beside the output, or in the CSV directory.
    const auto partial_dir = c.format == "csv" ? out : place;

    const std::string program = VDAT_EXECUTABLE;
    std::vector<std::string> owned = {program, "export", "-f", c.format, archive.string(), "-o", out.string()};
    std::vector<char*> argv;
    for (std::string& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"VDAT_WRITE_NAMING=rename"};
    for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // A temporary name in place is registered for removal: it is made with the signals held.
    for (int tries = 0; tries < 20000 && !has_partial_name(partial_dir); ++tries) ::usleep(100);
    ::kill(pid, c.signal_number);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) continue;  // the run ended before the signal came
    ++signalled;
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.signal_number);
    EXPECT_EQ(names_in(place), before);
    EXPECT_EQ(read_file(place / ".vdat-partial-notes.txt"), user_file);
    if (c.output_stood_before) {
      EXPECT_EQ(read_file(c.format == "csv" ? out / "entries.csv" : out), old_output);
      if (c.format == "csv") {
        EXPECT_EQ(names_in(out), std::set<std::string>{"entries.csv"});
      }
    }
  }
  if (signalled == 0) GTEST_SKIP() << "every run ended before its signal came";
}

}  // namespace
}  // namespace vennick::dat::testing
