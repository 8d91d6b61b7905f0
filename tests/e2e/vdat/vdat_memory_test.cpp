// vdat run out of memory: under a tight address-space cap every command that
// reads an archive ends with its trouble status and a message naming it,
// never with a signal; and JSON output keeps one layout, whole or streamed.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "run_vdat.hpp"
#include "support/address_space_limit.hpp"
#include "support/temp_dir.hpp"
#include "vdat_archives.hpp"
#include "writer/archive_writer.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat::testing {
namespace {

using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

constexpr std::uint32_t kLargeTexture = 0x15000001;

/// An archive whose outputs take memory: a RenderTexture listing 200,000
/// textures and 20,000 small files.
const std::filesystem::path& large_archive() {
  static TempDir dir;
  static const std::filesystem::path path = [] {
    RenderTexture texture = sample_records().render_texture_1;
    texture.id = kLargeTexture;
    texture.textures.clear();
    for (std::uint32_t i = 0; i < 200'000; ++i) texture.textures.push_back(0x06000000 + i);
    ArchiveBuilder builder;
    builder.add_file(kLargeTexture, encode(texture));
    const Bytes small = to_bytes("small");
    for (std::uint32_t i = 0; i < 20'000; ++i) builder.add_file(0x01000000 + i, small);
    const std::filesystem::path written = dir.file("large.dat");
    builder.write(written);
    return written;
  }();
  return path;
}

struct CappedCase {
  const char* command;
  std::vector<std::string> options;
  int done_status;     ///< with room enough (verify finds the archive's records break its rules)
  int trouble_status;  ///< out of memory
};

/// Whether the run ended before vdat began: the loader itself had no room.
bool could_not_start(const VdatRun& run) {
  return run.status == 127 && run.err.find("while loading shared libraries") != std::string::npos;
}

TEST(VdatMemory, RunningOutOfMemoryEndsWithTheTroubleStatusNeverASignal) {
  if (!kCanCapAddressSpace) GTEST_SKIP() << "sanitizers cannot run under an address-space cap";
  const std::string archive = large_archive().string();
  const std::string id = fmt::format("0x{:08X}", kLargeTexture);
  const CappedCase cases[] = {
      {"show", {id, "--json"}, 0, 1},
      {"show", {id, "--json", "--fields"}, 0, 1},
      {"show", {id}, 0, 1},
      {"ls", {"--json"}, 0, 1},
      {"ls", {}, 0, 1},
      {"info", {"--json"}, 0, 1},
      {"verify", {"--json"}, 1, 1},
  };
  for (const CappedCase& c : cases) {
    std::vector<std::string> args = {c.command, archive};
    args.insert(args.end(), c.options.begin(), c.options.end());
    bool saw_trouble = false;
    bool saw_done = false;
    for (const std::uint64_t cap :
         std::initializer_list<std::uint64_t>{6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 32, 1024}) {
      SCOPED_TRACE(fmt::format("vdat {}, {} MiB", fmt::join(args, " "), cap));
      const VdatRun run = run_vdat_capped(cap, args);
      if (could_not_start(run)) continue;
      EXPECT_EQ(run.signal, 0) << run.err;
      if (run.err.empty()) {
        EXPECT_EQ(run.status, c.done_status);
        saw_done = true;
      } else {
        // Anything short of the whole output is trouble, said as the command.
        EXPECT_EQ(run.status, c.trouble_status) << run.err;
        EXPECT_THAT(run.err, StartsWith(fmt::format("vdat {}: ", c.command)));
        saw_trouble = true;
      }
    }
    EXPECT_TRUE(saw_trouble) << fmt::format("vdat {}: no cap was tight enough", fmt::join(args, " "));
    EXPECT_TRUE(saw_done) << fmt::format("vdat {}: no cap was loose enough", fmt::join(args, " "));
  }
}

// A valid archive whose one file expands to more than the cap allows: out
// of memory is no fault of the archive, so it is said in the one sentence
// every command uses, never as a failed file ("std::bad_alloc").
TEST(VdatMemory, AFileTooLargeForTheMemoryIsOutOfMemoryNotAFailure) {
  if (!kCanCapAddressSpace) GTEST_SKIP() << "sanitizers cannot run under an address-space cap";
  TempDir dir;
  ArchiveBuilder builder;
  builder.add_file(0x01000000, Bytes(std::size_t{64} << 20, 0x5A), {.compressed = true});
  const std::string archive = dir.file("one-large.dat").string();
  builder.write(archive);
  const CappedCase cases[] = {
      {"verify", {}, 0, 1},
      {"verify", {"--json"}, 0, 1},
      {"diff", {archive}, 0, 2},
      {"diff", {archive, "--records"}, 0, 2},
  };
  for (const CappedCase& c : cases) {
    std::vector<std::string> args = {c.command, archive};
    args.insert(args.end(), c.options.begin(), c.options.end());
    bool saw_out_of_memory = false;
    for (const std::uint64_t cap : std::initializer_list<std::uint64_t>{24, 32, 48, 64, 80, 100}) {
      SCOPED_TRACE(fmt::format("vdat {}, {} MiB", fmt::join(args, " "), cap));
      const VdatRun run = run_vdat_capped(cap, args);
      if (could_not_start(run)) continue;
      EXPECT_EQ(run.signal, 0) << run.err;
      if (run.status == c.done_status && run.err.empty()) continue;
      EXPECT_EQ(run.status, c.trouble_status);
      EXPECT_EQ(run.err, fmt::format("vdat {}: out of memory\n", c.command));
      saw_out_of_memory = true;
    }
    EXPECT_TRUE(saw_out_of_memory) << fmt::format("vdat {}: no cap was tight enough", fmt::join(args, " "));
  }
}

TEST(VdatMemory, JsonOutputIsLaidOutAsOneDocumentWithTwoSpaceIndentsOrOneLine) {
  const std::string good = VdatArchives::get().good.string();
  const std::string bad = VdatArchives::get().bad.string();
  const std::vector<std::vector<std::string>> runs = {
      {"show", good, fmt::format("0x{:08X}", kTabooTable), "--json", "--fields"},
      {"show", good, fmt::format("0x{:08X}", kNameFilterTable), "--json"},
      {"ls", good, "--json"},
      {"ls", good, "--json", "--prefix", "0x7F"},  // no rows: []
      {"info", bad, "--json"},
      {"verify", bad, "--json"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(fmt::format("vdat {}", fmt::join(args, " ")));
    const VdatRun run = run_vdat(args);
    ASSERT_NE(run.out, "") << run.err;
    // show writes JSON lines: each record's document on one line.
    EXPECT_EQ(run.out, Json::parse(run.out).dump(args.front() == "show" ? -1 : 2) + "\n");
  }
}

}  // namespace
}  // namespace vennick::dat::testing
