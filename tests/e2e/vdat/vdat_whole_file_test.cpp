// A compressed file whose stream expands to another size than its prefix
// declares is not a whole file: every command that reads files refuses it,
// with the same sentence, whatever reads it (a comparison, a printer, the
// checker, a writer of files). `vdat show` parses records only; its refusal
// of a short record is in vdat_record_test.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "run_vdat.hpp"
#include "support/temp_dir.hpp"
#include "test_files.hpp"
#include "writer/archive_writer.hpp"

namespace vennick::dat::testing {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

constexpr std::uint32_t kFile = 0x0B000001;  // of no record type
constexpr std::uint32_t kOther = 0x0B000002;

/// An archive that does not hold kFile, one that holds it whole, and one
/// that holds it damaged; `sentence` is what every command says of it.
struct DamagedCase {
  std::string name;
  std::function<void(ArchiveBuilder&)> add_damaged;  ///< adds kFile, damaged
  std::string sentence;
};

/// 600 bytes stored compressed, with the size prefix one more than the
/// stream gives: it expands to 600 of 601.
void add_short_by_one(ArchiveBuilder& builder) { builder.add_file(kFile, text_like_bytes(600), {.compressed = true}); }

std::vector<DamagedCase> damaged_cases() {
  return {
      {"short by one", add_short_by_one,
       fmt::format("file 0x{:08X} expands to 600 bytes, but its size prefix declares 601", kFile)},
      // A 7-byte stream: the prefix, one control byte, two literal bytes.
      {"huge size prefix",
       [](ArchiveBuilder& builder) {
         const Bytes stream = {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 'h', 'i'};
         builder.add_file(kFile, stream, {.bit_flags = 1});
       },
       fmt::format("file 0x{:08X} expands to 2 bytes, but its size prefix declares 2147483647", kFile)},
  };
}

/// Writes the damaged archive of `c` as `path`.
void write_damaged(const DamagedCase& c, const std::filesystem::path& path) {
  ArchiveBuilder builder;
  builder.add_file(kOther, patterned_bytes(100));
  c.add_damaged(builder);
  ArchiveImage image = builder.build();
  if (c.name == "short by one") {
    const std::uint64_t prefix = image.file(kFile).chain.byte_offset(0);
    image.patch_u32(prefix, image.u32_at(prefix) + 1);
  }
  image.write(path);
}

/// The archive OLD of a comparison: kFile whole (for the short one) or
/// absent (for the huge prefix, which NEW then adds).
void write_old(const DamagedCase& c, const std::filesystem::path& path) {
  ArchiveBuilder builder;
  builder.add_file(kOther, patterned_bytes(100));
  if (c.name == "short by one") add_short_by_one(builder);
  builder.write(path);
}

TEST(VdatWholeFile, EveryCommandRefusesAShortExpansionInTheSameWords) {
  TempDir dir;
  const std::string id = fmt::format("0x{:08X}", kFile);
  for (const DamagedCase& c : damaged_cases()) {
    SCOPED_TRACE(c.name);
    const std::string damaged = dir.file("damaged.dat").string();
    const std::string old = dir.file("old.dat").string();
    write_damaged(c, damaged);
    write_old(c, old);

    struct Surface {
      std::string name;
      std::vector<std::string> args;
      int status;
      /// Where the sentence is written: standard output or error.
      bool on_stdout;
    };
    const std::string html = dir.file("diff.html").string();
    const Surface surfaces[] = {
        {"diff", {"diff", old, damaged}, 2, true},
        {"diff --json", {"diff", old, damaged, "--json"}, 2, true},
        {"diff --stat", {"diff", old, damaged, "--stat"}, 2, false},
        {"diff -q", {"diff", old, damaged, "-q"}, 2, false},
        {"diff --html", {"diff", old, damaged, "--html", html}, 2, false},
        {"cat", {"cat", damaged, id}, 1, false},
        {"verify", {"verify", damaged}, 1, true},
        {"extract", {"extract", damaged, dir.file("out").string()}, 1, false},
    };
    for (const Surface& s : surfaces) {
      SCOPED_TRACE(s.name);
      const VdatRun run = run_vdat(s.args);
      EXPECT_EQ(run.status, s.status) << run.err;
      if (s.name == "diff --stat" || s.name == "diff -q") {
        // A summary names no file: it counts the one it could not read.
        EXPECT_THAT(run.err, HasSubstr("vdat diff: 1 file(s) could not be read"));
        continue;
      }
      if (s.name == "diff --html") {
        const Bytes page = read_file(html);
        EXPECT_THAT(std::string(page.begin(), page.end()), HasSubstr(c.sentence));
        continue;
      }
      EXPECT_THAT(s.on_stdout ? run.out : run.err, HasSubstr(c.sentence));
      if (s.name == "diff --json") {
        const Json report = Json::parse(run.out);
        ASSERT_EQ(report.at("unreadable").size(), 1u);
        EXPECT_EQ(report.at("unreadable")[0].at("id"), kFile);
        EXPECT_EQ(report.at("unreadable")[0].at("side"), "new");
        EXPECT_EQ(report.at("unreadable")[0].at("error"), c.sentence);
      }
    }
    // The damaged side as OLD: the same file, the same words.
    const VdatRun reversed = run_vdat({"diff", damaged, old});
    EXPECT_EQ(reversed.status, 2);
    EXPECT_THAT(reversed.out, HasSubstr(c.sentence));
  }
}

}  // namespace
}  // namespace vennick::dat::testing
