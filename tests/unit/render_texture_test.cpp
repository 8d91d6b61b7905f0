/*
 * Tests how a RenderTexture is parsed from bytes, how its errors are labelled and how it is
 * encoded again. One hand-written record of 21 bytes serves most tests: it is parsed whole, cut at
 * each length, read from the middle and compared with the encoder's output. Errors from unpack
 * name the field being read, while the list reader beneath it returns them bare. The last test
 * runs in a child process with capped memory to show that a corrupt count does not drive the
 * allocation.
 */
#include "vennick/dat/file_type/render_texture.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/address_space_limit.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat {
namespace {

// id 0x15000001, unknown -1, unknown_byte 7, two texture ids.
const Bytes kTwoTextures = {0x01, 0x00, 0x00, 0x15, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x02, 0x00,
                            0x00, 0x00, 0x10, 0x00, 0x00, 0x06, 0x01, 0x00, 0x00, 0x07};
// The layout is the id (4 bytes), unknown (4), unknown_byte (1), a count (4) and four bytes per
// texture id, all low byte first: 4 + 4 + 1 + 4 + 2 * 4 = 21.
const RenderTexture kTwoTexturesRecord = {0x15000001, -1, 7, {0x06000010, 0x07000001}};

std::string context_for(const char* field) {
  return std::string("While parsing field '") + field + "' in RenderTexture";
}

TEST(RenderTextureUnpack, ParsesWellFormedRecords) {
  struct Case {
    const char* name;
    Bytes data;
    RenderTexture expected;
  };
  // unpack does not hold ids to the registry's rules. 0xFFFFFFFF belongs to no record type and
  // still parses, and a texture id of 0 is kept. The bytes 00 00 00 80 read as a signed number
  // give INT_MIN.
  const Case cases[] = {
      {"two textures", kTwoTextures, kTwoTexturesRecord},
      {"trailing bytes ignored", testing::join({kTwoTextures, {0xAA, 0xBB, 0xCC}}), kTwoTexturesRecord},
      {"empty texture list",
       {0x01, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       {0x15000001, 0, 0, {}}},
      {"extreme values and ids of any type kept as stored",
       {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0xFF, 0x02, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x00},
       {0xFFFFFFFF, INT_MIN, 255, {0x15000001, 0x00000000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = RenderTexture::unpack(c.data);
    ASSERT_TRUE(record.has_value()) << debug_string(record.error());
    EXPECT_EQ(*record, c.expected);
  }
}

// Every cut of a valid record fails on the field the data ends in, and that
// field alone is named.
TEST(RenderTextureUnpack, EveryTruncationNamesTheFieldBeingRead) {
  for (std::size_t length = 0; length < kTwoTextures.size(); ++length) {
    SCOPED_TRACE(length);
    // The fields end at 4, 8 and 9 bytes. Lengths 9 to 20 all fall under textures, whether the cut
    // hits the count or one of the ids.
    const char* field = length < 4 ? "id" : length < 8 ? "unknown" : length < 9 ? "unknown_byte" : "textures";
    auto record = RenderTexture::unpack(ByteSpan(kTwoTextures).first(length));
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().kind(), ReadError::Kind::EndOfData);
    EXPECT_EQ(record.error().context(), context_for(field));
  }
}

TEST(RenderTextureUnpack, CorruptCountFailsInTextures) {
  // The nine bytes before the count, so that each case below starts with the count itself.
  const Bytes head = {0x01, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00};
  struct Case {
    const char* name;
    Bytes data;
  };
  // The count is signed, and a negative one is not taken for an empty list: -1 fails with
  // EndOfData even when 64 more bytes follow. A count that is merely too large fails the same way;
  // three ids need 12 bytes and only 8 are there.
  const Case cases[] = {
      {"count -1, nothing after", testing::join({head, {0xFF, 0xFF, 0xFF, 0xFF}})},
      {"count -1, many bytes after", testing::join({head, {0xFF, 0xFF, 0xFF, 0xFF}, Bytes(64, 0x11)})},
      {"most negative count", testing::join({head, {0x00, 0x00, 0x00, 0x80}, Bytes(64, 0x11)})},
      {"largest count, nothing after", testing::join({head, {0xFF, 0xFF, 0xFF, 0x7F}})},
      {"count 3, two ids", testing::join({head, {0x03, 0x00, 0x00, 0x00}, Bytes(8, 0x22)})},
      {"count 1, three bytes of its id", testing::join({head, {0x01, 0x00, 0x00, 0x00, 0x22, 0x22, 0x22}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = RenderTexture::unpack(c.data);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().kind(), ReadError::Kind::EndOfData);
    EXPECT_EQ(record.error().context(), context_for("textures"));
  }
}

TEST(RenderTextureParseTextureIds, ReadsFromTheCursorAndAddsNoContext) {
  Reader reader(kTwoTextures);
  // Moves past the id, unknown and unknown_byte, because the list reader expects the cursor to
  // stand on the count.
  ASSERT_TRUE(reader.read_bytes(9).has_value());
  auto ids = parse_texture_ids(reader);
  ASSERT_TRUE(ids.has_value()) << debug_string(ids.error());
  EXPECT_EQ(*ids, (std::vector<std::uint32_t>{0x06000010, 0x07000001}));
  // 9 bytes skipped, 4 for the count and 2 * 4 for the ids.
  EXPECT_EQ(reader.position(), 21u);

  const Bytes negative = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
  Reader negative_reader(negative);
  auto failed = parse_texture_ids(negative_reader);
  ASSERT_FALSE(failed.has_value());
  // The whole error is compared, not just its kind, so a field context added at this level would
  // fail the test. Adding it is left to unpack.
  EXPECT_EQ(failed.error(), ReadError::end_of_data());
}

TEST(RenderTextureRoundTrip, EncodeThenUnpackGivesTheRecordBack) {
  // Pins the encoder to the hand-written bytes. The round trips below would still pass if encoder
  // and parser shared the same wrong layout.
  EXPECT_EQ(testing::encode(kTwoTexturesRecord), kTwoTextures);
  // 0x80 is the first byte value above the signed range. 300 ids make the count spill into its
  // second byte (2C 01), which the shorter lists never do.
  const RenderTexture records[] = {
      {},
      {0x15000002, 123456, 0x80, {0x05000001}},
      {0x150000FF, INT_MAX, 1, std::vector<std::uint32_t>(300, 0x06001234)},
  };
  for (const RenderTexture& record : records) {
    auto back = RenderTexture::unpack(testing::encode(record));
    ASSERT_TRUE(back.has_value()) << debug_string(back.error());
    EXPECT_EQ(*back, record);
  }
}

// Under a cap of a few hundred MiB, reserving for the declared 2^31 - 1 ids
// (8 GiB) would fail to allocate instead of failing with EndOfData.
TEST(RenderTextureAllocation, LargestCountReservesNothingNearItsSize) {
  if (!testing::kCanCapAddressSpace) GTEST_SKIP() << "sanitizer reserves the address space";
  // The 64 bytes after the count hold 16 ids, against 2^31 - 1 declared.
  const Bytes data = testing::join(
      {{0x01, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0x7F}, Bytes(64, 0x11)});
  EXPECT_EXIT(testing::exit_with_capped_parse_outcome([&] { return RenderTexture::unpack(data); }),
              ::testing::ExitedWithCode(testing::kFailedWithEndOfData), "");
}

}  // namespace
}  // namespace vennick::dat
