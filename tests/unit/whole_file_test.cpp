// DatDatabase::get_whole_file and FileReader's: get_file's bytes when they
// are the whole file, DecompressionFailed when a compressed stream does not
// expand to the size its prefix declares, and get_file's errors otherwise.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_dir.hpp"
#include "vennick/dat/database.hpp"
#include "vennick/dat/file_reader.hpp"
#include "writer/archive_writer.hpp"
#include "writer/lrs_encoder.hpp"

namespace vennick::dat {
namespace {

using testing::ArchiveBuilder;
using testing::FileOptions;

/// A stream that stops after "abc" (a back-reference of distance 0 ends
/// it) but declares `declared` bytes.
Bytes stream_stopping_after_abc(std::uint32_t declared) {
  return testing::LrsStreamBuilder().literals("abc").back_reference(0, 2).literal('d').compressed(declared);
}

TEST(WholeFileTest, ReturnsWholeFilesAndRefusesShortExpansions) {
  const Bytes text = testing::text_like_bytes(20000, 3);
  const Bytes encoded_text = testing::lrs_compress(text);
  const struct {
    std::string name;
    Bytes stored;
    FileOptions options;
    bool whole;
  } cases[] = {
      {"plain", testing::patterned_bytes(3000), {}, true},
      {"plain, empty", {}, {}, true},
      {"compressed", text, {.compressed = true}, true},
      {"compressed, fewer bytes than a prefix", {1, 2, 3}, {.bit_flags = 1}, true},
      {"stream that stops before its size", stream_stopping_after_abc(5000), {.bit_flags = 1}, false},
      {"stream one byte short", stream_stopping_after_abc(4), {.bit_flags = 1}, false},
      {"stream exactly its size", stream_stopping_after_abc(3), {.bit_flags = 1}, true},
      // The entry's stored size cuts a good stream in half.
      {"stored stream cut short",
       encoded_text,
       {.bit_flags = 1, .declared_size = static_cast<std::uint32_t>(encoded_text.size() / 2)},
       false},
  };
  ArchiveBuilder builder;
  for (std::uint32_t i = 0; i < std::size(cases); ++i) builder.add_file(100 + i, cases[i].stored, cases[i].options);
  testing::TempDir dir;
  builder.write(dir.file("archive.dat"));
  const auto db = DatDatabase::open(dir.file("archive.dat"));
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());

  FileReader reader(*db);  // one reader for every case, reading ahead across them
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::uint32_t id = 100 + i;
    const auto loose = db->get_file(id);
    ASSERT_TRUE(loose.has_value()) << debug_string(loose.error());  // get_file checks no length
    const auto whole = db->get_whole_file(id);
    Bytes into{9, 9};
    const auto whole_into = db->get_whole_file_into(id, into);
    // The reader's forms give what the database's give, bytes and errors.
    Bytes reader_into{9, 9};
    EXPECT_EQ(reader.get_whole_file_into(id, reader_into), whole_into);
    EXPECT_EQ(reader_into, into);
    EXPECT_EQ(reader.get_whole_file(id), whole);
    if (cases[i].whole) {
      EXPECT_EQ(whole, *loose);
      EXPECT_TRUE(whole_into.has_value());
      EXPECT_EQ(into, *loose);
    } else {
      const std::uint32_t declared = db->declared_size(db->files().at(id)).value();
      EXPECT_LT(loose->size(), declared);
      const DatError short_expansion = DatError::short_expansion(id, loose->size(), declared);
      EXPECT_EQ(whole, std::unexpected(short_expansion));
      EXPECT_EQ(whole_into, std::unexpected(short_expansion));
      EXPECT_EQ(short_expansion.message(),
                fmt::format("file 0x{:08X} expands to {} bytes, but its size prefix declares {}", id, loose->size(),
                            declared));
      EXPECT_EQ(into, *loose);  // what the stream expanded to, for a report
    }
  }
}

// Every other failure is get_file's own.
TEST(WholeFileTest, FailsAsGetFileDoes) {
  ArchiveBuilder builder;
  builder.add_file(1, testing::patterned_bytes(3000), {.compressed = true});
  builder.add_file(2, testing::patterned_bytes(3000));
  testing::ArchiveImage image = builder.build();
  image.patch_entry(1, testing::EntryField::Offset, 0xFFFFFFF0);
  image.patch_entry(2, testing::EntryField::Offset, 0xFFFFFFF0);
  testing::TempDir dir;
  image.write(dir.file("archive.dat"));
  const auto db = DatDatabase::open(dir.file("archive.dat"));
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());
  for (const std::uint32_t id : {1u, 2u, 3u}) {
    SCOPED_TRACE(id);
    const auto loose = db->get_file(id);
    ASSERT_FALSE(loose.has_value());
    EXPECT_EQ(db->get_whole_file(id), loose);
    EXPECT_EQ(FileReader(*db).get_whole_file(id), loose);
  }
}

}  // namespace
}  // namespace vennick::dat
