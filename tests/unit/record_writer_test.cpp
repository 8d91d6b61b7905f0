/*
 * Tests the encoders that other tests use to build their input, so that a failing parser test can
 * be blamed on the parser. The primitive writers come first: their output is compared with literal
 * bytes, and the packed numbers and .NET strings are also read back with the library's readers.
 * Whole records are then encoded, stored in an archive, fetched and parsed again. The last test
 * checks the address space cap that the parsers' allocation tests depend on.
 */
#include "writer/record_writer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/address_space_limit.hpp"
#include "support/temp_dir.hpp"
#include "vennick/dat/database.hpp"
#include "vennick/dat/field_readers.hpp"
#include "writer/archive_writer.hpp"

namespace vennick::dat {
namespace {

TEST(RecordWriterPackedU32, ShortestFormReadsBack) {
  struct Case {
    std::uint32_t value;
    Bytes bytes;
  };
  // The values sit at the edges of the one-, two- and four-byte forms. 128 no longer fits seven
  // bits, so it becomes 0x80 plus its high bits, then its low byte. In the four-byte form the high
  // half is written high byte first and the low half low byte first: 0x01020403 gives C1 02 for
  // 0x0102 and 03 04 for 0x0403. 0x3FFFFFFF is the largest value that the remaining 30 bits can
  // hold.
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x80}},
      {0x3FFF, {0xBF, 0xFF}},
      {0x4000, {0xC0, 0x00, 0x00, 0x40}},
      {0x01020403, {0xC1, 0x02, 0x03, 0x04}},
      {0x3FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Bytes out;
    testing::append_packed_u32(out, c.value);
    EXPECT_EQ(out, c.bytes);
    Reader reader(out);
    // The result is compared directly with the plain value, so a read error counts as a mismatch
    // and needs no check of its own.
    EXPECT_EQ(read_compressed_u32(reader), c.value);
  }
}

TEST(RecordWriterDotnetString, ReadsBackAsTheSameText) {
  struct Case {
    const char* name;
    std::string text;
    Bytes prefix_and_mark;  // the bytes before the text itself
  };
  // The prefix counts bytes, not characters. 300 is written as its low seven bits, 0x2C, with the
  // continue bit set (0xAC), then 300 >> 7 = 2. The accented letter takes two UTF-8 bytes behind a
  // three-byte mark, hence 5; without the mark the reader would take those bytes for windows-1252.
  const Case cases[] = {
      {"empty", "", {0x00}},
      {"ascii", "abc", {0x03}},
      {"300 bytes", std::string(300, 'a'), {0xAC, 0x02}},
      {"non-ascii behind a mark", "\u00E9", {0x05, 0xEF, 0xBB, 0xBF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    testing::append_dotnet_string(out, c.text);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.prefix_and_mark.size())),
              c.prefix_and_mark);
    Reader reader(out);
    EXPECT_EQ(read_dotnet_string(reader), c.text);
    // Nothing may be left over, which shows that the prefix covers the mark together with the
    // text.
    EXPECT_EQ(reader.remaining(), 0u);
  }
}

TEST(RecordWriterSevenBitLength, WritesAsManyGroupsAsNeeded) {
  struct Case {
    std::uint64_t length;
    Bytes bytes;
  };
  // Each byte carries seven bits, lowest first. 0xFFFFFFFF fills four groups and leaves four bits,
  // so the fifth byte is 0x0F. 2^35 needs a sixth group, and the writer emits it although the
  // string reader rejects a prefix that still continues after five bytes.
  const Case cases[] = {
      {0, {0x00}},
      {0x7F, {0x7F}},
      {0x80, {0x80, 0x01}},
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {std::uint64_t{1} << 35, {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes out;
    testing::append_7bit_length(out, c.length);
    EXPECT_EQ(out, c.bytes);
  }
}

TEST(RecordWriterUnicodeString, WritesUtf16Units) {
  struct Case {
    const char* name;
    std::string text;
    Bytes bytes;
  };
  // The leading count is of UTF-16 units, not characters or UTF-8 bytes. U+1F600 becomes the pair
  // D83D DE00 and therefore counts as 2, with each unit stored low byte first.
  const Case cases[] = {
      {"empty", "", {0x00}},
      {"AB", "AB", {0x02, 0x41, 0x00, 0x42, 0x00}},
      {"two-byte character", "\u00E9", {0x01, 0xE9, 0x00}},
      {"three-byte character", "\u65E5", {0x01, 0xE5, 0x65}},
      {"outside the basic plane", "\U0001F600", {0x02, 0x3D, 0xD8, 0x00, 0xDE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    testing::append_unicode_string(out, c.text);
    EXPECT_EQ(out, c.bytes);
  }
  Bytes lone;
  // Valid UTF-8 text cannot express an unpaired surrogate, so this input has to go in through the
  // function that takes units.
  const std::vector<std::uint16_t> lone_high = {0xD800};
  testing::append_utf16_units(lone, lone_high);
  EXPECT_EQ(lone, (Bytes{0x01, 0x00, 0xD8}));
}

// Record is the template parameter here and stands for one concrete record struct with a static
// unpack, not for the variant over all types. The returned closure owns its copy of the expected
// value, so it can outlive the caller's local.
template <typename Record>
std::function<void(ByteSpan)> parses_to(Record expected) {
  return [expected = std::move(expected)](ByteSpan bytes) {
    auto parsed = Record::unpack(bytes);
    // A failed ASSERT returns from the enclosing function, which must return void. Here that ends
    // only the closure, and the caller's loop goes on to the next record.
    ASSERT_TRUE(parsed.has_value()) << debug_string(parsed.error());
    EXPECT_EQ(*parsed, expected);
  };
}

// Each record type, encoded, stored in an archive (some LRS-compressed and
// spanning several blocks), fetched with get_file and parsed back.
TEST(RecordWriterArchive, EveryRecordTypeParsesThroughGetFile) {
  const RenderTexture render_texture = {0x15000001, -1, 7, {0x06000010, 0x07000001, 0x05000002}};

  QualityFilter quality_filter;
  quality_filter.id = 0x0E010001;
  for (std::uint32_t i = 0; i < 400; ++i) quality_filter.int_stat_filter.push_back(i);
  quality_filter.skill_stat_filter = {6, 7, 8};

  TabooTable taboo_table;
  taboo_table.id = 0x0E00001E;
  for (std::uint32_t key = 1; key <= 40; ++key) {
    taboo_table.entries[key] = {key, 0, {"bad*", "*word" + std::to_string(key), "caf\u00E9"}};
  }

  NameFilterTable name_filter_table;
  name_filter_table.id = 0x0E000020;
  name_filter_table.language_data[1] = {2, 3, 4, 5, "'- ", {"th", "ch", "ph", "\u00DF"}};

  BadData bad_data;
  bad_data.id = 0x0E00001A;
  for (std::uint32_t wcid = 1000; wcid < 1500; ++wcid) bad_data.bad[wcid] = 1;

  struct Case {
    std::uint32_t id;
    Bytes bytes;
    bool compressed;
    std::function<void(ByteSpan)> check;
  };
  const Case cases[] = {
      {render_texture.id, testing::encode(render_texture), false, parses_to(render_texture)},
      {quality_filter.id, testing::encode(quality_filter), true, parses_to(quality_filter)},
      {taboo_table.id, testing::encode(taboo_table), true, parses_to(taboo_table)},
      {name_filter_table.id, testing::encode(name_filter_table), false, parses_to(name_filter_table)},
      {bad_data.id, testing::encode(bad_data), true, parses_to(bad_data)},
  };

  testing::ArchiveBuilder builder;
  for (const Case& c : cases) builder.add_file(c.id, c.bytes, {.compressed = c.compressed});
  const testing::TempDir dir;
  builder.write(dir.file("records.dat"));

  auto database = DatDatabase::open(dir.file("records.dat"));
  ASSERT_TRUE(database.has_value()) << debug_string(database.error());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Confirms that the archive really marks the file as asked, so the compressed cases cannot
    // pass by having been stored plain.
    EXPECT_EQ(database->files().at(c.id).is_compressed(), c.compressed);
    auto bytes = database->get_file(c.id);
    ASSERT_TRUE(bytes.has_value()) << debug_string(bytes.error());
    // Comparing the raw bytes before parsing separates a storage or decompression fault from a
    // parser fault.
    EXPECT_EQ(*bytes, c.bytes);
    c.check(*bytes);
  }
}

// The allocation tests of the record parsers rely on the cap turning a large
// reservation into a failed allocation; this shows that it does, so a parser
// that reserved for a corrupt count would be caught.
TEST(RecordWriterAddressSpaceCap, LargeReservationFailsUnderTheCap) {
  if (!testing::kCanCapAddressSpace) GTEST_SKIP() << "sanitizer reserves the address space";
  auto reserve_a_lot = [] {
    std::vector<std::uint32_t> values;
    // Asks for 2^31 - 1 values of four bytes, just under 8 GiB.
    values.reserve(std::size_t{0x7FFFFFFF});
    // Let the buffer escape so that the allocation cannot be optimised away.
    asm volatile("" : : "g"(values.data()) : "memory");
    // Has the shape of a parser's result so that the same helper can run it. Under the cap the
    // reservation throws and this line is not reached.
    return std::expected<std::size_t, ReadError>(values.capacity());
  };
  // The statement runs in a child process, so the cap does not stay in force for the tests that
  // follow. The exit code tells a failed allocation from the other outcomes.
  EXPECT_EXIT(testing::exit_with_capped_parse_outcome(reserve_a_lot),
              ::testing::ExitedWithCode(testing::kAllocationFailed), "");
}

}  // namespace
}  // namespace vennick::dat
