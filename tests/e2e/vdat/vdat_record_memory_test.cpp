// Records whose counts are honest but huge: every element costs one to four
// bytes of the file. Each command that parses, prints or compares them runs
// under an address-space cap of 8 times the expanded record (both records of a
// compared pair together) plus 64 MiB, and must end as it would with room to spare: a record
// over the limit on strings (vennick/dat/string_limit.hpp) refused in its
// words, any other printed or compared.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "run_vdat.hpp"
#include "support/address_space_limit.hpp"
#include "support/temp_dir.hpp"
#include "writer/archive_writer.hpp"
#include "writer/large_records.hpp"

namespace vennick::dat::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// These ids name the entry in each archive and are passed again to show, so one constant serves
// both the writing and the reading side.
constexpr std::uint32_t kTaboo = kLargeTabooId;
constexpr std::uint32_t kNameFilter = kLargeNameFilterId;
constexpr std::uint32_t kManyIdsTexture = kLargeTextureId;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Keeps the size of the record as encoded, before compression, because the memory cap is worked
// out from what vdat has to expand and not from the size on disk.
struct CraftedArchive {
  std::filesystem::path path;
  std::uint64_t expanded = 0;  ///< the record's bytes
};

// The archive is written into dir, so dir must outlive each use of the returned path. The record
// is stored compressed, which is why its size is taken from the bytes in hand rather than from the
// file.
CraftedArchive write_archive(const TempDir& dir, const std::string& name, std::uint32_t id, const Bytes& record) {
  ArchiveBuilder builder;
  builder.add_file(id, record, {.compressed = true});
  CraftedArchive archive{dir.file(name + ".dat"), record.size()};
  builder.write(archive.path);
  return archive;
}

/// The crafted archives, written once.
struct Crafted {
  // Belongs to the same static object as the paths below, so the directory lasts as long as they
  // do.
  TempDir dir;
  CraftedArchive taboo_empty;     ///< 16,000,000 empty patterns: over the limit
  CraftedArchive taboo_long_old;  ///< 16 MB of patterns of 16 letters
  CraftedArchive taboo_long_new;  ///< the same count, every one other
  // Each byte of text here grows to three in UTF-8, so the decoded patterns need far more room
  // than the record that holds them.
  CraftedArchive taboo_wide;      ///< 16 MB of patterns of 15 windows-1252 bytes, 45 of UTF-8
  CraftedArchive names_empty;     ///< 16,000,000 empty groups: over the limit
  CraftedArchive names_wide;      ///< 16 MB of groups of 8 wide characters
  CraftedArchive textures_x;      ///< 2,000,000 texture ids, all X
  CraftedArchive textures_y;      ///< 2,000,000 texture ids, all Y

  // Built on the first call and then shared by every case in the process, since encoding and
  // compressing eight large records for each case would be slow.
  static const Crafted& get() {
    static const Crafted crafted;
    return crafted;
  }

 private:
  Crafted() {
    constexpr std::uint64_t kRecord = 16 * kMiB;
    // The makers of empty elements take a count, while those of long and wide ones take a size in
    // bytes, here 16 MiB or 16,777,216.
    taboo_empty = write_archive(dir, "taboo-empty", kTaboo, taboo_of_empty_patterns(16'000'000));
    taboo_long_old = write_archive(dir, "taboo-long-old", kTaboo, taboo_of_long_patterns(kRecord, 'o'));
    taboo_long_new = write_archive(dir, "taboo-long-new", kTaboo, taboo_of_long_patterns(kRecord, 'n'));
    taboo_wide = write_archive(dir, "taboo-wide", kTaboo, taboo_of_wide_patterns(kRecord));
    names_empty = write_archive(dir, "names-empty", kNameFilter, name_filter_of_empty_groups(16'000'000));
    names_wide = write_archive(dir, "names-wide", kNameFilter, name_filter_of_wide_groups(kRecord));
    // The two lists have equal length and a different id at every position, so a comparison finds
    // no equal element to pass over.
    textures_x = write_archive(dir, "textures-x", kManyIdsTexture, texture_of_ids(2'000'000, 0x06000001));
    textures_y = write_archive(dir, "textures-y", kManyIdsTexture, texture_of_ids(2'000'000, 0x06000002));
  }
};

// The arguments and the size are functions of Crafted, not values, because the cases are listed
// when the tests are registered. The archives are then written only once a test really runs.
struct MemoryCase {
  std::string name;
  /// The archives (one, or OLD and NEW) and the command's other arguments.
  std::function<std::vector<std::string>(const Crafted&, const std::string& out_dir)> args;
  std::function<std::uint64_t(const Crafted&)> expanded;  ///< the largest record the command reads
  int status;
  std::string err;  ///< what standard error holds (empty: nothing)
};

// Pads to eight upper-case hex digits, so 0x6000001 becomes "0x06000001".
std::string id_text(std::uint32_t id) { return fmt::format("0x{:08X}", id); }

// Takes a pointer to a member, which the returned function applies to the Crafted it is given
// later. The capture copies the id and the options, so nothing refers to the caller's temporaries.
// The unused second parameter keeps the signature MemoryCase::args needs.
auto show(const CraftedArchive Crafted::*archive, std::uint32_t id, std::vector<std::string> options) {
  return [=](const Crafted& c, const std::string&) {
    std::vector<std::string> args = {"show", (c.*archive).path.string(), id_text(id)};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  };
}

auto verify(const CraftedArchive Crafted::*archive) {
  return [=](const Crafted& c, const std::string&) {
    return std::vector<std::string>{"verify", (c.*archive).path.string()};
  };
}

auto diff(const CraftedArchive Crafted::*old_archive, const CraftedArchive Crafted::*new_archive,
          std::vector<std::string> options) {
  return [=](const Crafted& c, const std::string& out_dir) {
    std::vector<std::string> args = {"diff", (c.*old_archive).path.string(), (c.*new_archive).path.string()};
    // PAGE stands for a file in the output directory, which is not known until the test runs.
    // Other options pass through unchanged.
    for (const std::string& option : options) args.push_back(option == "PAGE" ? out_dir + "/page.html" : option);
    return args;
  };
}

auto size_of(const CraftedArchive Crafted::*archive) {
  return [=](const Crafted& c) { return (c.*archive).expanded; };
}

/// A comparison reads both records.
auto size_of(const CraftedArchive Crafted::*old_archive, const CraftedArchive Crafted::*new_archive) {
  return [=](const Crafted& c) { return (c.*old_archive).expanded + (c.*new_archive).expanded; };
}

// Must not contain the word "memory", which the test forbids in the standard error of every case.
const std::string kOverLimit = "more strings than their bytes may hold";

// For show, 0 means printed and 1 refused. A diff of two differing archives expects 1, so its rows
// have that status even when nothing goes wrong.
std::vector<MemoryCase> cases() {
  return {
      {"show_taboo_over_limit", show(&Crafted::taboo_empty, kTaboo, {}), size_of(&Crafted::taboo_empty), 1, kOverLimit},
      {"show_json_taboo_over_limit", show(&Crafted::taboo_empty, kTaboo, {"--json"}), size_of(&Crafted::taboo_empty), 1,
       kOverLimit},
      {"verify_taboo_over_limit", verify(&Crafted::taboo_empty), size_of(&Crafted::taboo_empty), 1, ""},
      {"diff_taboo_over_limit", diff(&Crafted::taboo_empty, &Crafted::taboo_long_old, {"--records"}),
       size_of(&Crafted::taboo_empty, &Crafted::taboo_long_old), 1, ""},
      {"show_names_over_limit", show(&Crafted::names_empty, kNameFilter, {"--fields"}), size_of(&Crafted::names_empty),
       1, kOverLimit},
      {"show_taboo_long", show(&Crafted::taboo_long_old, kTaboo, {}), size_of(&Crafted::taboo_long_old), 0, ""},
      {"show_taboo_long_fields", show(&Crafted::taboo_long_old, kTaboo, {"--fields"}),
       size_of(&Crafted::taboo_long_old), 0, ""},
      {"show_json_taboo_long_fields", show(&Crafted::taboo_long_old, kTaboo, {"--json", "--fields"}),
       size_of(&Crafted::taboo_long_old), 0, ""},
      {"verify_taboo_long", verify(&Crafted::taboo_long_old), size_of(&Crafted::taboo_long_old), 0, ""},
      {"diff_records_taboo_long", diff(&Crafted::taboo_long_old, &Crafted::taboo_long_new, {"--records"}),
       size_of(&Crafted::taboo_long_old, &Crafted::taboo_long_new), 1, ""},
      {"diff_json_taboo_long", diff(&Crafted::taboo_long_old, &Crafted::taboo_long_new, {"--records", "--json"}),
       size_of(&Crafted::taboo_long_old, &Crafted::taboo_long_new), 1, ""},
      {"show_json_taboo_wide_fields", show(&Crafted::taboo_wide, kTaboo, {"--json", "--fields"}),
       size_of(&Crafted::taboo_wide), 0, ""},
      {"diff_html_taboo_wide", diff(&Crafted::taboo_long_old, &Crafted::taboo_wide, {"--html", "PAGE"}),
       size_of(&Crafted::taboo_long_old, &Crafted::taboo_wide), 1, ""},
      {"show_names_wide_fields", show(&Crafted::names_wide, kNameFilter, {"--fields"}), size_of(&Crafted::names_wide),
       0, ""},
      {"show_json_names_wide", show(&Crafted::names_wide, kNameFilter, {"--json"}), size_of(&Crafted::names_wide), 0,
       ""},
      {"show_textures", show(&Crafted::textures_x, kManyIdsTexture, {}), size_of(&Crafted::textures_x), 0, ""},
      {"show_textures_fields", show(&Crafted::textures_x, kManyIdsTexture, {"--fields"}), size_of(&Crafted::textures_x),
       0, ""},
      {"show_json_textures_fields", show(&Crafted::textures_x, kManyIdsTexture, {"--json", "--fields"}),
       size_of(&Crafted::textures_x), 0, ""},
      {"diff_records_textures", diff(&Crafted::textures_x, &Crafted::textures_y, {"--records"}),
       size_of(&Crafted::textures_x, &Crafted::textures_y), 1, ""},
      {"diff_json_textures", diff(&Crafted::textures_x, &Crafted::textures_y, {"--records", "--json"}),
       size_of(&Crafted::textures_x, &Crafted::textures_y), 1, ""},
      {"diff_html_textures", diff(&Crafted::textures_x, &Crafted::textures_y, {"--html", "PAGE"}),
       size_of(&Crafted::textures_x, &Crafted::textures_y), 1, ""},
  };
}

class VdatRecordMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(VdatRecordMemory, RunsWithinEightTimesTheRecordPlus64MiB) {
  // Comes before Crafted::get(), so a skipped run does not write the archives.
  if (!kCanCapAddressSpace) GTEST_SKIP() << "sanitizers cannot run under an address-space cap";
  const MemoryCase& c = GetParam();
  const Crafted& crafted = Crafted::get();
  // A fresh directory for each case, kept until the test ends, so one case's page.html is not
  // there for the next.
  const TempDir out;
  const std::vector<std::string> args = c.args(crafted, out.path().string());
  // Division drops the fraction, so the cap is never above the stated bound. With 2,000,000 ids of
  // 4 bytes, 8 * 8,000,000 + 67,108,864 is 131,108,864 bytes, giving 125 MiB; a pair of such
  // records gets 186 MiB.
  const std::uint64_t cap_mib = (8 * c.expanded(crafted) + 64 * kMiB) / kMiB;
  SCOPED_TRACE(fmt::format("vdat {} under {} MiB", fmt::join(args, " "), cap_mib));
  const VdatRun run = run_vdat_capped(cap_mib, args);
  EXPECT_EQ(run.signal, 0) << run.err;
  EXPECT_EQ(run.status, c.status) << run.err;
  // The status alone cannot show this: show and verify also end with 1 when memory runs out, the
  // same as for a refused record.
  EXPECT_THAT(run.err, Not(HasSubstr("memory")));
  // Builds the arguments again only to read the command's name, so the empty directory does not
  // matter. Silence is demanded of show alone; a verify or diff case with no expected text is held
  // just to its status and the check above.
  if (c.err.empty() && c.args(crafted, "").front() == "show") {
    EXPECT_EQ(run.err, "");
  } else if (!c.err.empty()) {
    EXPECT_THAT(run.err, HasSubstr(c.err));
  }
}

// GoogleTest requires these names to be unique and made of letters, digits and underscores, so a
// new case must follow that too.
INSTANTIATE_TEST_SUITE_P(Crafted, VdatRecordMemory, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<MemoryCase>& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace vennick::dat::testing
