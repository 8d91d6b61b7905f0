// The command line's edges: the parser's messages, a reader that leaves
// early, --html -, diff -q's early stop, and the progress bar.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "run_vdat.hpp"
#include "support/temp_dir.hpp"
#include "vdat_archives.hpp"
#include "writer/archive_writer.hpp"

namespace vennick::dat::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One command line and a piece of text its standard error must hold. The match is by substring, so
// a row may give just the suggestion and leave out the words before it. There is no status field
// because each row must exit with 2.
struct MessageCase {
  std::vector<std::string> args;
  std::string message;
};

TEST(VdatUsage, TheParsersMessagesAreInVdatsWords) {
  const std::string good = VdatArchives::get().good.string();
  // The rows cover a value given to a flag, misspelt options, a repeated option, two options that
  // exclude each other, bad and missing values, and a stray argument. 'sise' is near enough to
  // 'size' to get a suggestion, while 'name' is near no key and gets the whole list instead.
  const MessageCase cases[] = {
      {{"ls", good, "--json=maybe"}, "vdat ls: --json takes no value: give it alone, not as --json=maybe\n"},
      {{"ls", good, "--jsn"}, "vdat ls: '--jsn' is not an option of vdat ls; did you mean '--json'?\n"},
      {{"diff", good, good, "--stats"}, "did you mean '--stat'?"},
      {{"--verison"}, "'--verison' is not an option of vdat; did you mean '--version'?"},
      {{"diff", good, good, "--html", "a", "--html", "b"}, "vdat diff: --html is given more than once: give it once\n"},
      {{"diff", good, good, "--json", "-q"}, "vdat diff: --json and --quiet cannot be given together\n"},
      {{"verify", good, "--jobs", "many"}, "vdat verify: --jobs: 'many' is not a whole number from 0 to 256\n"},
      {{"verify", good, "-j"}, "vdat verify: --jobs needs a value\n"},
      {{"ls", good, "--sort", "sise"}, "vdat ls: --sort: 'sise' is not a sort key; did you mean 'size'?\n"},
      {{"ls", good, "--sort", "name"}, "'name' is not a sort key; the keys are id, offset, size, stored, type\n"},
      {{"info", good, "extra"}, "vdat info: unexpected argument(s): extra\n"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const VdatRun run = run_vdat(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    // Wording that must not reach the user in any row. The match is case-sensitive and counts the
    // spaces: "--jobs needs a value" passes, while a message with "Value " in it fails.
    for (const char* cli_words : {"Could not convert", "At Most", " excludes ", "Value ", "required UINT"}) {
      EXPECT_THAT(run.err, Not(HasSubstr(cli_words)));
    }
    EXPECT_EQ(run.out, "");
  }
}

// A command line, which of its output streams has lost its reader, and how the run must end.
struct ReaderGoneCase {
  std::vector<std::string> args;
  VdatStreams streams;
  int status;  ///< -1: ended by SIGPIPE
};

// A reader that leaves early gives one status whenever it leaves: a closed
// standard output ends vdat by SIGPIPE, silently; a closed standard error
// costs the messages, never the status.
TEST(VdatOutput, AReaderThatLeavesEarlyGivesOneStatus) {
  const std::string good = VdatArchives::get().good.string();
  const std::string bad = VdatArchives::get().bad.string();
  const VdatStreams out_gone{.stdout_reader_gone = true};
  const VdatStreams err_gone{.stderr_reader_gone = true};
  const VdatStreams both_gone{.stdout_reader_gone = true, .stderr_reader_gone = true};
  // The same command appears with different streams gone to separate the two rules: `verify` of
  // the bad archive dies by the signal when standard output is gone, but still reports 1 when just
  // standard error is. With both gone, standard output decides.
  const ReaderGoneCase cases[] = {
      {{"ls", good}, out_gone, -1},
      {{"info", good, "--json"}, out_gone, -1},
      {{"cat", good, "0x01000001"}, out_gone, -1},
      {{"show", good, "--type", "RenderTexture"}, out_gone, -1},
      {{"verify", bad}, out_gone, -1},
      {{"diff", good, bad}, out_gone, -1},
      {{"diff", good, bad, "--html", "-"}, both_gone, -1},
      {{"ls", good}, err_gone, 0},
      {{"ls", good, "0x0E00001F"}, err_gone, 1},
      {{"verify", bad}, err_gone, 1},
      {{"diff", good, bad}, err_gone, 2},
      {{"ls", good, "--frob"}, err_gone, 2},
  };
  for (const ReaderGoneCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // When the reader's leaving meets the write is a matter of timing, so each case runs three
    // times to give an unsteady status a chance to show.
    for (int attempt = 0; attempt < 3; ++attempt) {
      const VdatRun run = run_vdat(c.args, c.streams);
      EXPECT_EQ(run.status, c.status);
      // A status of -1 must come with SIGPIPE itself, so a crash by another signal does not pass
      // as a reader that left. The other rows must end with no signal at all.
      EXPECT_EQ(run.signal, c.status == -1 ? SIGPIPE : 0);
      EXPECT_EQ(run.err, "");
    }
  }
}

TEST(VdatDiff, HtmlDashWritesThePageToStandardOutput) {
  const std::string good = VdatArchives::get().good.string();
  const std::string bad = VdatArchives::get().bad.string();
  TempDir dir;
  const auto cwd = std::filesystem::current_path();
  // The run starts in an empty directory, so that a page written to a file called "-" would show
  // up there. The working directory belongs to the whole test process, so it is put back right
  // after the run, before any check.
  std::filesystem::current_path(dir.path());
  const VdatRun run = run_vdat({"diff", good, bad, "--html", "-", "0x0E00001A"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.out, ::testing::StartsWith("<!doctype html>"));
  EXPECT_THAT(run.out, HasSubstr("0x0E00001A"));
  // Still empty: "-" was taken as standard output and not as a file name.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// -q asks only whether the archives differ: the first difference answers
// it, and files after it are not read (a file that cannot be read, met
// later, would make the status 2).
TEST(VdatDiff, QuietStopsAtTheFirstDifference) {
  TempDir dir;
  ArchiveBuilder old_archive;
  ArchiveBuilder new_archive;
  for (std::uint32_t i = 0; i < 3; ++i) {
    old_archive.add_file(0x06000001 + i, patterned_bytes(100));
    // The first of the three files is 101 bytes in the new archive and 100 in the old; the other
    // two are equal when built.
    new_archive.add_file(0x06000001 + i, patterned_bytes(i == 0 ? 101 : 100));
  }
  old_archive.write(dir.file("old.dat"));
  ArchiveImage image = new_archive.build();
  // Done on the built image, and on the new archive alone: its third file now points to an offset
  // that cannot be read, while the old archive stays whole.
  image.patch_entry(0x06000003, EntryField::Offset, 0xFFFFFF00);
  image.write(dir.file("new.dat"));
  const std::string old_path = dir.file("old.dat").string();
  const std::string new_path = dir.file("new.dat").string();
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Without -q the third file is reached and its failure gives 2; with -q the run ends at the
  // first file with 1. Picking one file shows that -q still tells equal (0) from unreadable (2).
  // One job keeps the files in order: with more, the third could be read before the first
  // difference is known.
  const Case cases[] = {
      {{"diff", old_path, new_path, "-j", "1"}, 2},
      {{"diff", old_path, new_path, "-j", "1", "-q"}, 1},
      {{"diff", old_path, new_path, "-q", "0x06000002"}, 0},
      {{"diff", old_path, new_path, "-q", "0x06000003"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const VdatRun run = run_vdat(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (std::ranges::find(c.args, "-q") != c.args.end()) {
      EXPECT_EQ(run.out, "");
    }
  }
}

struct ProgressCase {
  std::vector<std::string> args;
  int status;
};

// A bar for work that lasts, cleared when done: a quick run draws none;
// VDAT_PROGRESS=now draws it from the start, and it is gone at the end.
TEST(VdatOutput, ProgressIsDrawnOnlyForWorkThatLastsAndCleared) {
  const std::string good = VdatArchives::get().good.string();
  const std::string bad = VdatArchives::get().bad.string();
  // The runs of the extract row share this directory, so the later ones must also succeed over
  // files already extracted.
  TempDir out;
  const ProgressCase cases[] = {
      {{"extract", good, out.path().string()}, 0},
      {{"verify", good}, 0},
      {{"diff", good, bad}, 2},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Standard error is a terminal here too, so the missing bar comes from the run being short and
    // not from where the output goes.
    const VdatRun quick = run_vdat(c.args, {.stderr_terminal = true});
    EXPECT_EQ(quick.status, c.status) << quick.err;
    EXPECT_THAT(quick.err, Not(HasSubstr("\r[")));
    const VdatRun drawn = run_vdat(c.args, {.stderr_terminal = true}, {"VDAT_PROGRESS=now"});
    EXPECT_EQ(drawn.status, c.status) << drawn.err;
    EXPECT_THAT(drawn.err, HasSubstr("\r["));
    // Cleared: the line is wiped after the last bar, and nothing ends it.
    const std::size_t last_bar = drawn.err.rfind("\r[");
    // The search starts at the last bar, so a wipe between two earlier bars does not count. The
    // sequence returns to the start of the line and erases to its end.
    EXPECT_NE(drawn.err.find("\r\x1b[K", last_bar), std::string::npos);
    const VdatRun off = run_vdat(c.args, {.stderr_terminal = true}, {"VDAT_PROGRESS=0"});
    EXPECT_THAT(off.err, Not(HasSubstr("\r[")));
  }
}

}  // namespace
}  // namespace vennick::dat::testing
