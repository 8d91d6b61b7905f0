// Every file vdat writes under a name (extract's files, diff's HTML report)
// is written whole or not at all, and never through a name planted in its
// way; a file-size limit is a "cannot write" failure of every command that
// writes, standard output included, and leaves no file behind.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "run_vdat.hpp"
#include "support/temp_dir.hpp"
#include "test_files.hpp"
#include "vdat_archives.hpp"
#include "writer/archive_writer.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat::testing {
namespace {

using ::testing::HasSubstr;

constexpr std::uint32_t kWrittenTexture = 0x15000001;
constexpr std::uint32_t kFirstSmall = 0x06000001;
constexpr std::uint32_t kSmallFiles = 300;

/// An archive of a RenderTexture listing 2,000 textures (some KiB as text
/// or JSON), a 64 KiB file, and 300 small files whose bytes depend on
/// `seed` (so that two seeds differ in every one of them).
std::filesystem::path write_archive(const TempDir& dir, std::string_view name, std::uint32_t seed) {
  RenderTexture texture = sample_records().render_texture_1;
  texture.id = kWrittenTexture;
  texture.textures.clear();
  for (std::uint32_t i = 0; i < 2'000; ++i) texture.textures.push_back(0x06000000 + i);
  ArchiveBuilder builder;
  builder.add_file(kWrittenTexture, encode(texture));
  builder.add_file(0x07000001, patterned_bytes(64 * 1024, seed));
  for (std::uint32_t i = 0; i < kSmallFiles; ++i) builder.add_file(kFirstSmall + i, patterned_bytes(40, seed + i));
  const std::filesystem::path path = dir.file(name);
  builder.write(path);
  return path;
}

/// The number the kernel gave the last process it made: the next ones
/// follow it on a quiet machine.
int last_pid() {
  std::ifstream in("/proc/sys/kernel/ns_last_pid");
  int pid = 0;
  in >> pid;
  return pid;
}

std::set<std::string> temporary_names_in(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const std::string& name : names_in(directory)) {
    if (name.starts_with(".vdat-partial-")) names.insert(name);
  }
  return names;
}

// A symbolic link to a file outside stands under the final name and under
// every temporary name a predictable scheme would take (the process id
// alone): the file outside never changes, the final name becomes a whole
// file of its own, and the planted names stay as they were.
TEST(VdatWrittenFiles, ANamePlantedInTheWayIsNeverWrittenThrough) {
  TempDir dir;
  const auto old_archive = write_archive(dir, "old.dat", 1);
  const auto new_archive = write_archive(dir, "new.dat", 2);
  const Bytes kept = bytes_of("a file of the user's");
  const auto victim = dir.write_file("victim.txt", kept);
  const DatDatabase db = open_database(old_archive);

  struct Case {
    std::string what;
    std::string final_name;
    /// The temporary name an earlier scheme gave the file, for a process id.
    std::string (*predictable)(int pid, const std::string& final_name);
    std::vector<std::string> (*args)(const std::string& old_archive, const std::string& new_archive,
                                     const std::filesystem::path& out);
    int status;
  };
  const Case cases[] = {
      {"extract", bin_name(kWrittenTexture),
       [](int pid, const std::string& name) { return fmt::format(".vdat-partial-{}-{}", pid, name); },
       [](const std::string& old_path, const std::string&, const std::filesystem::path& out) {
         return std::vector<std::string>{"extract", old_path, out.string()};
       },
       0},
      {"diff --html", "report.html",
       [](int pid, const std::string& name) { return fmt::format(".{}.vdat-partial-{}", name, pid); },
       [](const std::string& old_path, const std::string& new_path, const std::filesystem::path& out) {
         return std::vector<std::string>{"diff", old_path, new_path, "--html", (out / "report.html").string()};
       },
       1},
  };
  for (const Case& c : cases) {
    for (const std::string naming : {"", "proc", "rename"}) {
      SCOPED_TRACE(fmt::format("vdat {}, naming '{}'", c.what, naming));
      const auto out = dir.file(fmt::format("out-{}-{}", c.final_name, naming));
      std::filesystem::create_directory(out);
      std::filesystem::create_symlink(victim, out / c.final_name);
      const int next = last_pid() + 1;
      std::set<std::string> planted;
      for (int pid = next; pid < next + 64; ++pid) {
        const std::string name = c.predictable(pid, c.final_name);
        std::filesystem::create_symlink(victim, out / name);
        planted.insert(name);
      }
      const VdatRun run =
          run_vdat(c.args(old_archive.string(), new_archive.string(), out), {}, {"VDAT_WRITE_NAMING=" + naming});
      EXPECT_EQ(run.status, c.status) << run.err;
      EXPECT_EQ(read_file(victim), kept);
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(out / c.final_name)));
      if (c.what == "extract") {
        EXPECT_EQ(read_file(out / c.final_name), db.get_file(kWrittenTexture).value());
      }
      std::set<std::string> expected = planted;  // and the results, nothing else
      if (c.what == "extract") {
        for (const auto& [id, entry] : db.files()) expected.insert(bin_name(id));
      } else {
        expected.insert(c.final_name);
      }
      EXPECT_EQ(names_in(out), expected);
      for (const std::string& name : planted) EXPECT_TRUE(std::filesystem::is_symlink(out / name)) << name;
    }
  }
}

// Under `ulimit -f` the write fails with EFBIG rather than SIGXFSZ killing
// the process: each command ends with its "cannot write" sentence and its
// trouble status, and a named file it was writing is gone.
TEST(VdatWrittenFiles, AFileSizeLimitIsACannotWriteFailureOfEveryCommandThatWrites) {
  TempDir dir;
  const std::string old_archive = write_archive(dir, "old.dat", 1).string();
  const std::string new_archive = write_archive(dir, "new.dat", 2).string();
  const std::string texture = fmt::format("0x{:08X}", kWrittenTexture);
  const auto html = dir.file("report.html");
  const auto extracted = dir.file("extracted");
  const struct {
    std::vector<std::string> args;
    std::string sentence;
    int status;
  } cases[] = {
      {{"cat", old_archive, "0x07000001"}, "vdat cat: cannot write to standard output: File too large", 1},
      {{"show", old_archive, texture}, "vdat show: cannot write to standard output: File too large", 1},
      {{"show", old_archive, texture, "--json"}, "vdat show: cannot write to standard output: File too large", 1},
      {{"show", old_archive, texture, "--json", "--fields"},
       "vdat show: cannot write to standard output: File too large",
       1},
      {{"ls", old_archive}, "vdat ls: cannot write to standard output: File too large", 1},
      {{"ls", old_archive, "--json"}, "vdat ls: cannot write to standard output: File too large", 1},
      {{"diff", old_archive, new_archive}, "vdat diff: cannot write to standard output: File too large", 2},
      {{"diff", old_archive, new_archive, "--json"}, "vdat diff: cannot write to standard output: File too large", 2},
      {{"diff", old_archive, new_archive, "--html", html.string()},
       fmt::format("vdat diff: cannot write {}: File too large", html.string()),
       2},
      {{"extract", old_archive, extracted.string()},
       fmt::format("vdat extract: cannot write {}/0x07000001.bin: File too large", extracted.string()),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("vdat {}", fmt::join(c.args, " ")));
    const VdatRun run = run_vdat_with_file_size_limit(4096, c.args, dir.file("stdout"));
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.sentence));
    EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
    EXPECT_FALSE(std::filesystem::exists(html));
    EXPECT_TRUE(temporary_names_in(dir.path()).empty());
    if (std::filesystem::exists(extracted)) {
      EXPECT_TRUE(temporary_names_in(extracted).empty());
      EXPECT_FALSE(names_in(extracted).contains("0x07000001.bin"));
    }
  }
}

}  // namespace
}  // namespace vennick::dat::testing
