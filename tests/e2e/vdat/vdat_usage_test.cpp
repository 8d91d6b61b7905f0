// The command line itself: usage errors, help, id syntax, and archives that
// cannot be read, for every subcommand.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "run_vdat.hpp"
#include "support/temp_dir.hpp"
#include "vdat_archives.hpp"
#include "writer/archive_writer.hpp"

namespace vennick::dat::testing {
namespace {

using ::testing::HasSubstr;

// A command line that must be refused with status 2, and part of the reason given.
struct UsageCase {
  std::vector<std::string> args;
  std::string message;  ///< expected in standard error
};

TEST(VdatUsage, MalformedCommandLinesExitWithTwo) {
  const std::string good = VdatArchives::get().good.string();
  // 0x100000000 and 4294967296 are the same number, one more than 32 bits can hold, so both
  // spellings meet the limit. A prefix of one, three or five hex digits is refused; the prefixes
  // used with success elsewhere, such as 0x15 and 0x0E00, have two or four.
  const UsageCase cases[] = {
      {{}, "a subcommand is required"},
      {{"frobnicate"},
       "'frobnicate' is not a vdat command; the commands are info, ls, cat, extract, show, grep, verify, diff"},
      {{"info"}, "ARCHIVE is required"},
      {{"show", good}, "ID is required"},
      {{"show", good, "0xZZ"}, "'0xZZ' is not a file id"},
      {{"cat", good, "12abc"}, "'12abc' is not a file id"},
      {{"cat", good, "0x"}, "'0x' is not a file id"},
      {{"cat", good, "0x100000000"}, "'0x100000000' is larger than 32 bits"},
      {{"cat", good, "4294967296"}, "'4294967296' is larger than 32 bits"},
      {{"show", good, "+5"}, "'+5' is not a file id"},
      {{"ls", good, "--prefix", "0x12345"}, "'0x12345' is not an id prefix"},
      {{"extract", good, "out", "--prefix", "70000"}, "'70000' is not an id prefix"},
      {{"diff", good, good, "--prefix", "0x0E0"}, "'0x0E0' is not an id prefix"},
      {{"ls", good, "--prefix", "0x1"}, "'0x1' is not an id prefix"},
      {{"verify", good, "--jobs", "many"}, "--jobs"},
      {{"info", good, "--frob"}, "--frob"},
      {{"help", "--frob"}, "--frob"},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const VdatRun run = run_vdat(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    // Whatever the error, the last words point to a help page, either vdat's own or that of the
    // command.
    EXPECT_THAT(run.err, ::testing::EndsWith(" --help\n"));
    EXPECT_EQ(run.out, "");
  }
}

// A message that cannot be written (standard error full or closed) is lost,
// but never changes the exit status or stops the work.
TEST(VdatMessages, AFailedWriteToStandardErrorKeepsTheStatus) {
  const std::string good = VdatArchives::get().good.string();
  TempDir dir;
  ArchiveBuilder builder;
  builder.add_file(0x06000001, patterned_bytes(5000));
  ArchiveImage image = builder.build();
  const std::string whole = dir.file("whole.dat").string();
  image.write(whole);
  // The image is written whole first and then cut to 2000 bytes, so the second archive is the
  // start of the first. The 5000 bytes of its one file cannot fit in it.
  image.truncate(2000);
  const std::string cut = dir.file("cut.dat").string();
  image.write(cut);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // The rows range from usage errors to an extract that succeeds: its 0 shows that a lost message
  // does not turn good work into a failure.
  const Case cases[] = {
      {{"nope"}, 2},
      {{"ls", good, "--prefix", "0x1"}, 2},
      {{"info", dir.file("missing.dat").string()}, 1},
      {{"diff", whole, cut}, 2},
      {{"extract", good, dir.file("out").string()}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // On Linux every write to /dev/full fails as if the disk were full. The messages are lost
    // there, so the status is all that can be checked.
    EXPECT_EQ(run_vdat(c.args, VdatStreams{.stderr_file = "/dev/full"}).status, c.status);
  }
}

// Unlike its namesake in the rough edges test, this one holds the whole of standard error,
// compared for equality. Both are in unnamed namespaces, so the two definitions do not clash.
struct MessageCase {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string err;  ///< all of standard error
};

// Each message names the command, says what is wrong in the user's words,
// and for a usage error where to read more.
TEST(VdatMessages, SayWhatIsWrong) {
  const std::string good = VdatArchives::get().good.string();
  TempDir dir;
  // 120 bytes is less than the 400 a header needs, so the length alone is enough to refuse the
  // file.
  const std::string short_file = dir.write_file("short.dat", Bytes(120, 0)).string();
  ArchiveBuilder builder;
  builder.add_file(0x06000001, patterned_bytes(5000));
  ArchiveImage image = builder.build();
  // Taken before the cut, because the header still states this size afterwards and the message
  // must quote it beside the real 2000 bytes.
  const std::size_t full_size = image.bytes.size();
  image.truncate(2000);
  const std::string truncated = dir.file("truncated.dat").string();
  image.write(truncated);
  const std::string fifo = dir.file("fifo").string();
  // Nothing ever writes to this FIFO, so a plain open for reading would wait for good. The case
  // passes only if vdat notices the kind of file without waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // Changing a message means changing its row here, including the "see ... --help" line. That line
  // belongs to errors in the command line; an archive that cannot be read, or a file with no
  // parser, has none.
  const MessageCase cases[] = {
      {"shorter than a header",
       {"info", short_file},
       1,
       "vdat info: " + short_file + " is too short to be an archive: 120 bytes, a header needs 400\n"},
      {"truncated archive",
       {"ls", truncated},
       1,
       fmt::format("vdat ls: {} is truncated: the header says {} bytes, the file has 2000; a block lies past the end "
                   "of the archive file\n",
                   truncated, full_size)},
      {"directory",
       {"verify", dir.path().string()},
       1,
       "vdat verify: " + dir.path().string() + " is a directory, not an archive file\n"},
      {"FIFO", {"show", fifo, "1"}, 1, "vdat show: " + fifo + " is not a regular file (it is a FIFO)\n"},
      {"id past 32 bits",
       {"cat", good, "0x1FFFFFFFF"},
       2,
       "vdat cat: ID: '0x1FFFFFFFF' is larger than 32 bits: a file id is at most 0xFFFFFFFF (4294967295)\n"
       "see vdat cat --help\n"},
      {"decimal prefix",
       {"ls", good, "--prefix", "15"},
       2,
       "vdat ls: --prefix: prefixes are hex: write 0x15\nsee vdat ls --help\n"},
      {"command in capitals",
       {"INFO", good},
       2,
       "vdat: 'INFO' is not a vdat command; did you mean 'info'?\nsee vdat --help\n"},
      {"misspelt command",
       {"verfiy", good},
       2,
       "vdat: 'verfiy' is not a vdat command; did you mean 'verify'?\nsee vdat --help\n"},
      {"help of no command",
       {"help", "lst"},
       2,
       "vdat: 'lst' is not a vdat command; did you mean 'ls'?\nsee vdat --help\n"},
      {"missing argument",
       {"show", good},
       2,
       "vdat show: ID is required: give ids, ranges, --prefix, --type, or - to read ids from standard input\nsee "
       "vdat show --help\n"},
      {"stray argument",
       {"info", good, "extra"},
       2,
       "vdat info: unexpected argument(s): extra\nsee vdat info --help\n"},
      {"no command",
       {},
       2,
       "vdat: a subcommand is required: one of info, ls, cat, extract, show, grep, verify, diff, export, serve\nsee "
       "vdat "
       "--help\n"},
      {"show of a file no parser reads",
       {"show", good, "0x06000010"},
       2,
       "vdat show: no parser exists for file 0x06000010; the parsed types are RenderTexture (top byte 0x15), "
       "QualityFilter (top 16 bits 0x0E01), TabooTable (0x0E00001E), NameFilterTable (0x0E000020), BadData "
       "(0x0E00001A); vdat cat writes its bytes\n"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const VdatRun run = run_vdat(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

/// The commands `vdat --help` lists under "Subcommands:", in its order.
std::vector<std::string> listed_commands(const std::string& help) {
  std::vector<std::string> names;
  // 14 is the length of the heading with both its newlines, so reading starts at the first
  // command's line.
  std::istringstream lines(help.substr(help.find("\nSubcommands:\n") + 14));
  // The list ends at the first line not indented by two spaces, such as an empty one.
  for (std::string line; std::getline(lines, line) && line.starts_with("  ");) {
    // The name runs from column 2 to the next space: in "  ls  ..." that space is at 4, and 4 - 2
    // gives the two letters of "ls".
    names.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  return names;
}

TEST(VdatUsage, HelpNamesEveryCommandAndDescribesOne) {
  const VdatRun all = run_vdat({"help"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out, run_vdat({"--help"}).out);
  const std::vector<std::string> names = listed_commands(all.out);
  // A new command must be added here in the place where the help lists it. `help` has to stay
  // last, since the loop below leaves out the last name.
  EXPECT_EQ(names, (std::vector<std::string>{"info", "ls", "cat", "extract", "show", "grep", "verify", "diff", "export",
                                             "serve", "help"}));
  // The description names every command (help aside).
  const std::string description = all.out.substr(0, all.out.find('\n'));
  // The space before the name makes it match at the start of a word only, not inside a longer one.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) EXPECT_THAT(description, HasSubstr(" " + names[i])) << names[i];
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const VdatRun one = run_vdat({"help", name});
    EXPECT_EQ(one.status, 0);
    EXPECT_THAT(one.out, HasSubstr("Usage: vdat " + name));
    // Both ways to ask for help must give the same text, and as `help` is in the list too, this
    // covers `help help` against `help --help`.
    EXPECT_EQ(one.out, run_vdat({name, "--help"}).out);
  }
  const VdatRun help_help = run_vdat({"help", "help"});
  EXPECT_THAT(help_help.out, HasSubstr("Usage: vdat help [OPTIONS] [COMMAND]"));
}

// Each command's help ends with the exit statuses of that command, not the
// general ones; --help-all (which the manual page is made of) holds every
// command's help whole.
TEST(VdatUsage, EveryCommandsHelpEndsWithItsOwnExitStatuses) {
  const VdatRun top = run_vdat({"--help"});
  ASSERT_EQ(top.status, 0);
  // The search runs from the end, so it finds the last such line; the + 1 drops the newline before
  // it. The text keeps its final newline, like the last lines it is compared with below.
  const std::string general = top.out.substr(top.out.rfind("\nExit status: ") + 1);
  const VdatRun all = run_vdat({"--help-all"});
  ASSERT_EQ(all.status, 0);
  EXPECT_THAT(all.out, ::testing::StartsWith(top.out));
  for (const std::string& name : listed_commands(top.out)) {
    SCOPED_TRACE(name);
    const VdatRun run = run_vdat({name, "--help"});
    EXPECT_EQ(run.status, 0);
    // The output ends with a newline, so the search starts one character before it to find the
    // previous one. For "a\nb\n", of size 4, it starts at 2, finds the newline at 1, and the last
    // line begins at 2.
    const std::size_t last_line = run.out.rfind('\n', run.out.size() - 2) + 1;
    EXPECT_THAT(run.out.substr(last_line), ::testing::StartsWith("Exit status: 0 "));
    EXPECT_NE(run.out.substr(last_line), general);
    EXPECT_THAT(all.out, HasSubstr("\nvdat " + name + ":\n"));
    // The full help indents each command's text by two spaces, so the line is looked for with that
    // indent.
    EXPECT_THAT(all.out, HasSubstr("  " + run.out.substr(last_line)));
  }
}

TEST(VdatUsage, IdsAreAcceptedInHexAndDecimal) {
  const std::string good = VdatArchives::get().good.string();
  const VdatRun reference = run_vdat({"show", good, "0x0E00001E"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  // The spellings are a capital X with small digits, hex without the leading zero, decimal, and
  // decimal with a leading zero, which must not be read as octal. All of them mean 0x0E00001E, so
  // the output must equal the reference exactly.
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
  // Three ways to be unreadable: no such file, an archive cut short, and a directory, for which
  // the output directory itself serves.
  for (const std::filesystem::path& archive : {archives.missing, archives.truncated, out.path()}) {
    const std::string path = archive.string();
    // `cat` and `show` get a well-formed id, so that the run fails on the archive with 1 and not
    // on a missing argument with 2. `diff` is left out, as it reports an unreadable archive with
    // 2.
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
  // The archive must be opened before the target is made: a failed extract leaves no directory
  // behind.
  EXPECT_FALSE(std::filesystem::exists(out.file("x")));
}

}  // namespace
}  // namespace vennick::dat::testing
