// vdat extract writes whole files only: on a full file system, over names
// that already stand in DIR, into a directory that turns read-only, and
// after an interrupted run. Whatever happens, every 0xXXXXXXXX.bin in DIR
// holds a whole file, no temporary file stays, and nothing outside DIR
// changes.

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "run_vdat.hpp"
#include "support/temp_dir.hpp"
#include "test_files.hpp"
#include "vdat_archives.hpp"
#include "vennick/dat/database.hpp"
#include "writer/archive_writer.hpp"

namespace vennick::dat::testing {
namespace {

using ::testing::HasSubstr;

/// Every name in `directory` is a final name that holds exactly the bytes
/// the archive returns for its id; returns the ids found.
std::set<std::uint32_t> expect_only_whole_files(const std::filesystem::path& directory, const DatDatabase& db) {
  std::set<std::uint32_t> ids;
  for (const std::string& name : names_in(directory)) {
    SCOPED_TRACE(name);
    std::uint32_t id = 0;
    const bool final_name =
        name.size() == 14 && std::sscanf(name.c_str(), "0x%8X.bin", &id) == 1 && bin_name(id) == name;
    EXPECT_TRUE(final_name) << "a name that is not a result: " << name;
    if (!final_name) continue;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(directory / name)));
    EXPECT_EQ(read_file(directory / name), db.get_file(id).value());
    ids.insert(id);
  }
  return ids;
}

/// A small tmpfs mounted on a fresh directory, unmounted at the end. Needs
/// root (or CAP_SYS_ADMIN); `error` says why when it could not be made.
class TmpfsMount {
 public:
  explicit TmpfsMount(std::size_t bytes) {
    const std::string options = fmt::format("size={},mode=0755", bytes);
    if (::mount("tmpfs", where_.path().c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(where_.path().c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return where_.path(); }
  /// Makes the mount read-only; false when the system refuses.
  bool make_read_only() {
    return ::mount("tmpfs", where_.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  TempDir where_;
  bool mounted_ = false;
  std::string error_;
};

#define SKIP_UNLESS_MOUNTED(mount)                                                                         \
  if (!(mount).mounted())                                                                                  \
  GTEST_SKIP() << "cannot mount a tmpfs here (" << (mount).error() << "); this case needs root to make a " \
               << "small file system of its own"

/// Eight uncompressed files of 3000 bytes: each takes one 4 KiB page of a tmpfs.
std::filesystem::path write_page_sized_archive(const TempDir& dir) {
  ArchiveBuilder builder;
  for (std::uint32_t i = 0; i < 8; ++i) builder.add_file(0x06000001 + i, patterned_bytes(3000, i + 1));
  const auto path = dir.file("pages.dat");
  builder.write(path);
  return path;
}

TEST(VdatExtractWholeFiles, AFullFileSystemLeavesOnlyWholeFiles) {
  TempDir dir;
  const auto archive = write_page_sized_archive(dir);
  const DatDatabase db = open_database(archive);
  TmpfsMount disk(16 * 1024);  // four pages
  SKIP_UNLESS_MOUNTED(disk);

  const VdatRun run = run_vdat({"extract", archive.string(), disk.path().string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr(std::strerror(ENOSPC)));
  const auto written = expect_only_whole_files(disk.path(), db);
  ASSERT_LT(written.size(), 8u);
  const std::uint32_t failed = 0x06000001 + static_cast<std::uint32_t>(written.size());
  EXPECT_THAT(run.err, HasSubstr((disk.path() / bin_name(failed)).string()));
  EXPECT_THAT(run.err, HasSubstr(fmt::format("stopped after writing {} of 8 file(s)", written.size())));
}

TEST(VdatExtractWholeFiles, ADirectoryMadeReadOnlyPartWayKeepsWhatWasWritten) {
  const auto& archive = VdatArchives::get().good;
  const DatDatabase db = open_database(archive);
  TmpfsMount disk(1024 * 1024);
  SKIP_UNLESS_MOUNTED(disk);

  const VdatRun first = run_vdat({"extract", archive.string(), disk.path().string(), "--prefix", "0x0E"});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_TRUE(disk.make_read_only());
  const VdatRun second = run_vdat({"extract", archive.string(), disk.path().string()});
  EXPECT_EQ(second.status, 1);
  EXPECT_THAT(second.err, HasSubstr(std::strerror(EROFS)));
  EXPECT_THAT(second.err, HasSubstr(bin_name(0x01000001)));  // the first id of the archive
  EXPECT_THAT(second.err, HasSubstr("stopped after writing 0 of 9 file(s)"));
  EXPECT_EQ(expect_only_whole_files(disk.path(), db).size(), 4u);  // the four 0x0E files of the first run
}

// Without root: the directory's own permissions stop the writes (root
// passes them, so the case is only meaningful for other users).
TEST(VdatExtractWholeFiles, AnUnwritableDirectoryLeavesNothingBehind) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes through directory permissions; the tmpfs case covers root";
  const auto& archive = VdatArchives::get().good;
  const DatDatabase db = open_database(archive);
  TempDir out;
  ASSERT_EQ(run_vdat({"extract", archive.string(), out.path().string(), "--prefix", "0x0E"}).status, 0);
  std::filesystem::permissions(out.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
  const VdatRun run = run_vdat({"extract", archive.string(), out.path().string()});
  std::filesystem::permissions(out.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("stopped after writing 0 of 9 file(s)"));
  EXPECT_EQ(expect_only_whole_files(out.path(), db).size(), 4u);
}

TEST(VdatExtractWholeFiles, ReplacesAHardLinkInsteadOfWritingThroughIt) {
  const auto& archive = VdatArchives::get().good;
  const DatDatabase db = open_database(archive);
  TempDir out;
  const auto outside = out.write_file("outside.txt", bytes_of("keep me"));
  std::filesystem::create_directory(out.file("dir"));
  std::filesystem::create_hard_link(outside, out.file("dir") / bin_name(kBadData));

  const VdatRun run = run_vdat({"extract", archive.string(), out.file("dir").string(), "--prefix", "0x0E"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(outside), bytes_of("keep me"));
  EXPECT_EQ(std::filesystem::hard_link_count(outside), 1u);
  EXPECT_EQ(expect_only_whole_files(out.file("dir"), db).size(), 4u);
}

// A written file gets its name by a link of a file made without one, or,
// where the system cannot, by renaming a temporary name: each way writes
// the same whole files, replaces a name that stands in DIR, and leaves no
// other name behind.
TEST(VdatExtractWholeFiles, EveryWayOfNamingAFileWritesTheSameWholeFiles) {
  const auto& archive = VdatArchives::get().good;
  const DatDatabase db = open_database(archive);
  for (const std::string naming : {"", "proc", "rename"}) {
    SCOPED_TRACE("VDAT_WRITE_NAMING=" + naming);
    TempDir out;
    const auto outside = out.write_file("outside.txt", bytes_of("keep me"));
    std::filesystem::create_directory(out.file("dir"));
    std::filesystem::create_hard_link(outside, out.file("dir") / bin_name(kBadData));
    const std::vector<std::string> args = {"extract", archive.string(), out.file("dir").string(), "--prefix", "0x0E"};
    const VdatRun run = run_vdat(args, {}, {"VDAT_WRITE_NAMING=" + naming});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(outside), bytes_of("keep me"));
    EXPECT_EQ(expect_only_whole_files(out.file("dir"), db).size(), 4u);
    // Again over the files just written, each replaced.
    ASSERT_EQ(run_vdat(args, {}, {"VDAT_WRITE_NAMING=" + naming}).status, 0);
    EXPECT_EQ(expect_only_whole_files(out.file("dir"), db).size(), 4u);
  }
}

TEST(VdatExtractWholeFiles, RemovesWhatAnInterruptedRunLeftButNotAFileOfARunStillGoing) {
  const auto& archive = VdatArchives::get().good;
  TempDir out;
  // No process has this id (it is above the kernel's largest pid).
  const std::string dead = fmt::format(".vdat-partial-{}-0123456789abcdef", 999999999);
  // This test process is alive while the tool runs.
  const std::string live = fmt::format(".vdat-partial-{}-0123456789abcdef", ::getpid());
  out.write_file(dead, bytes_of("half a fi"));
  out.write_file(live, bytes_of("being written"));
  // A user's files that only look alike are never the tool's to remove.
  const std::set<std::string> users = {
      ".vdat-partial-notes.txt",
      ".vdat-partial-999999999-notes.txt",
      ".vdat-partial-999999999-0x0e00001a.bin",
      ".vdat-partial-999999999-0x0E00001A.bin.bak",
      ".vdat-partial-0999999999-0x0E00001A.bin",
      ".vdat-partial--1-0x0E00001A.bin",
      ".vdat-partial-999999999-0123456789ABCDEF",
      ".vdat-partial-999999999-0123456789abcdef0",
      ".vdat-partial-999999999-0123456789abcde",
  };
  for (const std::string& name : users) out.write_file(name, bytes_of("mine"));

  const VdatRun run = run_vdat({"extract", archive.string(), out.path().string(), "--prefix", "0x0E00"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("removed 1 unfinished file(s) that an interrupted run left in"));
  std::set<std::string> expected = {live, bin_name(kBadData), bin_name(kTabooTable), bin_name(kNameFilterTable)};
  expected.insert(users.begin(), users.end());
  EXPECT_EQ(names_in(out.path()), expected);
}

// Many entries on one chain would write the archive many times over: the
// run refuses before writing, unless --allow-overlap.
TEST(VdatExtractWholeFiles, EntriesThatOverlapPastTheArchiveAreNotWritten) {
  TempDir dir;
  ArchiveBuilder builder;
  for (std::uint32_t i = 0; i < 4; ++i) builder.add_file(0x06000001 + i, patterned_bytes(3000, i));
  ArchiveImage image = builder.build();
  const std::uint32_t chain = image.file(0x06000001).entry.offset;
  for (std::uint32_t i = 2; i <= 4; ++i) {
    image.patch_entry(0x06000000 + i, testing::EntryField::Offset, chain);
    image.patch_entry(0x06000000 + i, testing::EntryField::Size, 1u << 20);
  }
  const auto archive = dir.file("bomb.dat");
  image.write(archive);
  const auto refused = dir.file("refused");
  const VdatRun run = run_vdat({"extract", archive.string(), refused.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("nothing was written (--allow-overlap writes them all the same)"));
  EXPECT_FALSE(std::filesystem::exists(refused));
  const auto allowed = dir.file("allowed");
  const VdatRun forced = run_vdat({"extract", archive.string(), allowed.string(), "--allow-overlap", "-k"});
  EXPECT_THAT(forced.err, ::testing::Not(HasSubstr("nothing was written")));
  EXPECT_TRUE(names_in(allowed).contains(bin_name(0x06000001)));
}

// Entries that share one chain within the archive's size (each one byte,
// all on one chain) are refused as verify reports them: written, each would
// be a file, so a small archive would make as many files as it has entries.
TEST(VdatExtractWholeFiles, EntriesThatShareAChainAreNotWritten) {
  TempDir dir;
  ArchiveBuilder builder;
  constexpr std::uint32_t kEntries = 2'000;
  for (std::uint32_t i = 0; i < kEntries; ++i) builder.add_file(0x06000001 + i, bytes_of("x"));
  builder.add_file(0x07000001, bytes_of("a chain of its own"));
  ArchiveImage image = builder.build();
  const std::uint32_t chain = image.file(0x06000001).entry.offset;
  for (std::uint32_t i = 1; i < kEntries; ++i) image.patch_entry(0x06000001 + i, testing::EntryField::Offset, chain);
  const auto archive = dir.file("shared.dat");
  image.write(archive);

  const VdatRun verified = run_vdat({"verify", archive.string()});
  EXPECT_EQ(verified.status, 1);
  const std::string sentence =
      "file 0x06000001 shares its block chain with 0x06000002, 0x06000003, 0x06000004, 0x06000005, 0x06000006, ... "
      "(2000 entries in all)";
  EXPECT_THAT(verified.out, HasSubstr(sentence));

  const auto refused = dir.file("refused");
  const VdatRun run = run_vdat({"extract", archive.string(), refused.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, fmt::format("vdat extract: {}; nothing was written (--allow-overlap writes them all the same)\n",
                                 sentence));
  EXPECT_FALSE(std::filesystem::exists(refused));

  const auto allowed = dir.file("allowed");
  const VdatRun forced = run_vdat({"extract", archive.string(), allowed.string(), "--allow-overlap"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(names_in(allowed).size(), kEntries + 1);
}

// A file-size limit makes the write fail with the usual message, and leaves
// no temporary file, instead of killing the tool with SIGXFSZ.
TEST(VdatExtractWholeFiles, AFileSizeLimitIsACannotWriteFailure) {
  TempDir dir;
  ArchiveBuilder builder;
  builder.add_file(0x06000001, patterned_bytes(1000));
  builder.add_file(0x06000002, patterned_bytes(64 * 1024));
  const auto archive = dir.file("big.dat");
  builder.write(archive);
  const auto out = dir.file("out");
  ASSERT_TRUE(std::filesystem::create_directory(out));

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 16 * 1024;  // the child inherits it; this process writes nothing meanwhile
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const VdatRun run = run_vdat({"extract", archive.string(), out.string()});
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);

  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("cannot write"));
  EXPECT_THAT(run.err, HasSubstr("stopped after writing 1 of 2 file(s)"));
  EXPECT_EQ(names_in(out), (std::set<std::string>{bin_name(0x06000001)}));
}

// SIGTERM or SIGINT part way through: the process ends by the signal, and
// the file it was writing goes with it.
TEST(VdatExtractWholeFiles, AnInterruptedRunLeavesNoTemporaryFile) {
  TempDir dir;
  ArchiveBuilder builder;
  constexpr std::uint32_t kFiles = 300;
  for (std::uint32_t i = 0; i < kFiles; ++i) builder.add_file(0x06000001 + i, patterned_bytes(64 * 1024, i));
  const auto archive = dir.file("many.dat");
  builder.write(archive);
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    const auto out = dir.file(fmt::format("out{}", signal_number));
    ASSERT_TRUE(std::filesystem::create_directory(out));
    const std::string program = VDAT_EXECUTABLE;
    std::vector<std::string> owned = {program, "extract", archive.string(), out.string()};
    std::vector<char*> argv;
    for (std::string& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Signal once a few files are in place: it is then most likely writing one.
    for (int tries = 0; tries < 2000 && names_in(out).size() < 3; ++tries) ::usleep(500);
    ::kill(pid, signal_number);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::set<std::string> names = names_in(out);
    if (WIFEXITED(status)) GTEST_SKIP() << "the run ended before the signal came";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal_number);
    for (const std::string& name : names) EXPECT_FALSE(name.starts_with(".vdat-partial-")) << name;
  }
}

TEST(VdatExtractWholeFiles, ADirThatCannotBeUsedIsNamedInPlainWords) {
  const std::string good = VdatArchives::get().good.string();
  TempDir out;
  std::filesystem::create_symlink(out.file("nowhere"), out.file("dangling"));
  out.write_file("plain-file", bytes_of("x"));
  std::filesystem::create_symlink(out.file("plain-file"), out.file("link-to-file"));
  const struct {
    std::string dir;
    std::string message;
  } cases[] = {
      {out.file("dangling").string(),
       fmt::format("{} is a symbolic link to {}, which does not exist; create that directory first, or give another "
                   "DIR",
                   out.file("dangling").string(), out.file("nowhere").string())},
      {out.file("plain-file").string(),
       fmt::format("{} exists and is not a directory; give a directory, or a name that does not exist yet",
                   out.file("plain-file").string())},
      {out.file("link-to-file").string(),
       fmt::format("{} is a symbolic link to {}, which is not a directory", out.file("link-to-file").string(),
                   out.file("plain-file").string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    const VdatRun run = run_vdat({"extract", good, c.dir});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("vdat extract: " + c.message));
  }
  EXPECT_FALSE(std::filesystem::exists(out.file("nowhere")));
  EXPECT_EQ(read_file(out.file("plain-file")), bytes_of("x"));
}

// A directory symbolic link is an ordinary way to name DIR.
TEST(VdatExtractWholeFiles, ADirThatLinksToADirectoryIsUsed) {
  const auto& archive = VdatArchives::get().good;
  const DatDatabase db = open_database(archive);
  TempDir out;
  std::filesystem::create_directory(out.file("real"));
  std::filesystem::create_directory_symlink(out.file("real"), out.file("link"));
  const VdatRun run = run_vdat({"extract", archive.string(), out.file("link").string(), "--prefix", "0x15"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(expect_only_whole_files(out.file("real"), db).size(), 2u);
}

}  // namespace
}  // namespace vennick::dat::testing
