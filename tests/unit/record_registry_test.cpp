// The record registry: which ids hold which type, parse_record, and
// DatDatabase::get_record through an archive written by the archive
// writer.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "support/temp_dir.hpp"
#include "vennick/dat/dat.hpp"
#include "writer/archive_writer.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat {
namespace {

TEST(RecordRegistry, IdRules) {
  struct Case {
    std::uint32_t id;
    std::optional<RecordType> type;
  };
  // The range rules are probed at both ends and one step outside. 0x15000000 and 0x15FFFFFF are
  // render textures while 0x14FFFFFF and 0x16000000 are not, and 0x0E010000 to 0x0E01FFFF is
  // bracketed the same way. The types with one id each match that id exactly, so the neighbours
  // 0x0E00001B and 0x0E00001F give nullopt. 0x0F00001E shows that the low bits alone do not make a
  // TabooTable.
  const Case cases[] = {
      {0x15000000, RecordType::RenderTexture},
      {0x15FFFFFF, RecordType::RenderTexture},
      {0x14FFFFFF, std::nullopt},
      {0x16000000, std::nullopt},
      {0x0E010000, RecordType::QualityFilter},
      {0x0E01FFFF, RecordType::QualityFilter},
      {0x0E020000, std::nullopt},
      {0x0E00FFFF, std::nullopt},
      {0x0E00001E, RecordType::TabooTable},
      {0x0E000020, RecordType::NameFilterTable},
      {0x0E00001A, RecordType::BadData},
      {0x0E00001B, std::nullopt},
      {0x0E00001F, std::nullopt},
      {0x0E000000, std::nullopt},
      {0x0F00001E, std::nullopt},
      {0x00000000, std::nullopt},
      {0xFFFFFFFF, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("0x{:08X}", c.id));
    EXPECT_EQ(record_type_of(c.id), c.type);
  }
}

TEST(RecordRegistry, NamesRulesAndFixedIds) {
  struct Case {
    RecordType type;
    std::string_view name;
    std::string_view id_rule;
    // Empty for the two types whose rule covers a range of ids, since no single id stands for
    // them.
    std::optional<std::uint32_t> fixed_id;
  };
  const Case cases[] = {
      {RecordType::RenderTexture, "RenderTexture", "top byte 0x15", std::nullopt},
      {RecordType::QualityFilter, "QualityFilter", "top 16 bits 0x0E01", std::nullopt},
      {RecordType::TabooTable, "TabooTable", "0x0E00001E", 0x0E00001E},
      {RecordType::NameFilterTable, "NameFilterTable", "0x0E000020", 0x0E000020},
      {RecordType::BadData, "BadData", "0x0E00001A", 0x0E00001A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordTypeInfo& info = record_type_info(c.type);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(record_type_name(c.type), c.name);
    EXPECT_EQ(info.id_rule, c.id_rule);
    EXPECT_EQ(info.fixed_id(), c.fixed_id);
    // A fixed id must lead back to its own type. Range types have no such id to try and are left
    // out here.
    if (c.fixed_id) {
      EXPECT_EQ(record_type_of(*c.fixed_id), c.type);
    }
  }
}

TEST(RecordRegistry, EveryRowHoldsItsOwnRule) {
  for (const RecordTypeInfo& info : kRecordTypes) {
    SCOPED_TRACE(info.name);
    EXPECT_EQ(record_type_info(info.type).name, info.name);
    // An id masked with id_mask can never equal a value that has a bit outside the mask, so a row
    // breaking this rule would match nothing.
    EXPECT_EQ((info.id_value & ~info.id_mask), 0u) << "the value sets only bits of the mask";
    // The rule's value, taken as an id, has to select this row, so no other row may claim the same
    // id.
    EXPECT_EQ(record_type_of(info.id_value), info.type);
    // A full mask compares all 32 bits and so admits exactly one id. fixed_id() must be present in
    // that case and absent for a mask that leaves some bits free.
    EXPECT_EQ(info.fixed_id().has_value(), info.id_mask == 0xFFFFFFFFu);
    EXPECT_FALSE(info.id_rule.empty());
  }
}

const RenderTexture kRenderTexture = {0x15000001, -1, 7, {0x06000010, 0x07000001}};
const BadData kBadData = {0x0E00001A, {{5, 1}, {9, 1}}};

TEST(RecordRegistry, ParseRecordUsesTheTypesParser) {
  for (const RecordTypeInfo& info : kRecordTypes) {
    SCOPED_TRACE(info.name);
    // The writer's sample is the registry's alternative of the type; its own
    // id, held by the row's rule, ties the alternative to the row.
    const Record record = testing::sample_record(info.type);
    // The type is taken from the alternative the variant holds, not from the loop's row, so a
    // sample of the wrong type is caught before its bytes are parsed.
    const RecordType type = type_of(record);
    EXPECT_EQ(type, info.type);
    // The generic lambda compiles only while every alternative of Record has an id member that
    // converts to a 32-bit number. A new record type has to keep that.
    EXPECT_EQ(record_type_of(std::visit([](const auto& r) -> std::uint32_t { return r.id; }, record)), type);
    const Bytes bytes = testing::encode(record);
    auto parsed = parse_record(type, bytes);
    ASSERT_TRUE(parsed.has_value()) << debug_string(parsed.error());
    EXPECT_EQ(*parsed, record);
    // Every parser needs more than its first two bytes.
    auto cut = parse_record(type, ByteSpan(bytes).first(2));
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().kind(), ReadError::Kind::EndOfData);
  }
}

TEST(RecordRegistry, GetRecord) {
  testing::ArchiveBuilder builder;
  builder.add_file(kRenderTexture.id, testing::encode(kRenderTexture));
  // One record is stored compressed and the other plain, so get_record has to return equal records
  // from both kinds of storage.
  builder.add_file(kBadData.id, testing::encode(kBadData), {.compressed = true});
  builder.add_file(0x0E010001, Bytes{0x01, 0x00});  // a QualityFilter cut short
  builder.add_file(0x01000001, Bytes{0x01, 0x02, 0x03, 0x04});
  const testing::TempDir dir;
  builder.write(dir.file("records.dat"));
  auto db = DatDatabase::open(dir.file("records.dat"));
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());

  auto texture = db->get_record(kRenderTexture.id);
  ASSERT_TRUE(texture.has_value()) << debug_string(texture.error());
  // Wrapping the constant in Record makes the comparison cover the alternative held as well as the
  // field values.
  EXPECT_EQ(*texture, Record(kRenderTexture));
  auto bad = db->get_record(kBadData.id);
  ASSERT_TRUE(bad.has_value()) << debug_string(bad.error());
  EXPECT_EQ(*bad, Record(kBadData));

  struct Failing {
    std::uint32_t id;
    std::string debug;
    std::string message;
  };
  // Both texts of each error are fixed here. The debug form prints a missing id in decimal, the
  // message in hex: 0x0E00001E is 14 * 16777216 + 30 = 234881054.
  const Failing failing[] = {
      {0x0E00001E, "NotFound(234881054)", "file 0x0E00001E not found in archive"},
      {0x0E010001, "BinRead(EndOfData)", "the data ends too early"},
      // Decided from the id alone: whether the archive holds it does not matter.
      {0x01000001, "Other(\"file 0x01000001 is of no record type\")", "file 0x01000001 is of no record type"},
      {0x02000000, "Other(\"file 0x02000000 is of no record type\")", "file 0x02000000 is of no record type"},
  };
  for (const Failing& f : failing) {
    SCOPED_TRACE(f.debug);
    auto record = db->get_record(f.id);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(debug_string(record.error()), f.debug);
    EXPECT_EQ(record.error().message(), f.message);
  }
}

}  // namespace
}  // namespace vennick::dat
