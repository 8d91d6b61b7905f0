// The command line itself: usage errors, help, id syntax, and archives that
// cannot be read, for every subcommand.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_vdat.hpp"
#include "support/temp_dir.hpp"
#include "vdat_archives.hpp"

namespace vennick::dat::testing {
namespace {

using ::testing::HasSubstr;

struct UsageCase {
  std::vector<std::string> args;
  std::string message;  ///< expected in standard error
};

TEST(VdatUsage, MalformedCommandLinesExitWithTwo) {
  const std::string good = VdatArchives::get().good.string();
  const UsageCase cases[] = {
      {{}, "a subcommand is required"},
      {{"frobnicate"}, "not expected: frobnicate"},
      {{"info"}, "ARCHIVE is required"},
      {{"show", good}, "ID is required"},
      {{"show", good, "0xZZ"}, "'0xZZ' is not a file id"},
      {{"cat", good, "12abc"}, "'12abc' is not a file id"},
      {{"cat", good, "0x"}, "'0x' is not a file id"},
      {{"cat", good, "0x100000000"}, "'0x100000000' is not a file id"},
      {{"cat", good, "4294967296"}, "'4294967296' is not a file id"},
      {{"show", good, "+5"}, "'+5' is not a file id"},
      {{"ls", good, "--prefix", "0x12345"}, "'0x12345' is not an id prefix"},
      {{"extract", good, "out", "--prefix", "70000"}, "'70000' is not an id prefix"},
      {{"verify", good, "--jobs", "many"}, "--jobs"},
      {{"info", good, "--frob"}, "--frob"},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const VdatRun run = run_vdat(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(run.out, "");
  }
}

TEST(VdatUsage, HelpOfEverySubcommandExitsWithZero) {
  const std::vector<std::string> subcommands = {"info", "ls", "cat", "extract", "show", "verify"};
  const VdatRun top = run_vdat({"--help"});
  EXPECT_EQ(top.status, 0);
  for (const std::string& name : subcommands) EXPECT_THAT(top.out, HasSubstr(name));
  for (const std::string& name : subcommands) {
    SCOPED_TRACE(name);
    const VdatRun run = run_vdat({name, "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, HasSubstr("Usage: vdat " + name));
  }
}

TEST(VdatUsage, IdsAreAcceptedInHexAndDecimal) {
  const std::string good = VdatArchives::get().good.string();
  const VdatRun reference = run_vdat({"show", good, "0x0E00001E"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  for (const std::string id : {"0X0e00001e", "0xE00001E", "234881054", "0234881054"}) {
    SCOPED_TRACE(id);
    const VdatRun run = run_vdat({"show", good, id});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, reference.out);
  }
}

TEST(VdatUsage, UnreadableArchiveExitsWithOneForEverySubcommand) {
  const VdatArchives& archives = VdatArchives::get();
  TempDir out;
  const std::string file = "0x0E00001E";
  for (const std::filesystem::path& archive : {archives.missing, archives.truncated, out.path()}) {
    const std::string path = archive.string();
    const std::vector<std::vector<std::string>> commands = {
        {"info", path},       {"ls", path},     {"cat", path, file}, {"extract", path, out.file("x").string()},
        {"show", path, file}, {"verify", path},
    };
    for (const auto& args : commands) {
      SCOPED_TRACE(::testing::PrintToString(args));
      const VdatRun run = run_vdat(args);
      EXPECT_EQ(run.status, 1);
      EXPECT_THAT(run.err, HasSubstr(path));
      EXPECT_EQ(run.out, "");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(out.file("x")));
}

}  // namespace
}  // namespace vennick::dat::testing
