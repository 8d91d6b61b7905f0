// Every surface knows every record type of the registry: for the writer's
// sample of each type, its encoder round-trips, `vdat show` prints each of
// its fields as text and as JSON, `vdat diff --records` finds what changed
// in it, and the Python package has its class. A type added to the registry
// fails here until every surface has it, rather than in a reader's hands.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "archive_pair.hpp"
#include "run_vdat.hpp"
#include "vennick/dat/record.hpp"
#include "vennick/dat/record_fields.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat::testing {
namespace {

using Json = nlohmann::ordered_json;

std::uint32_t own_id(const Record& record) {
  return std::visit([](const auto& r) -> std::uint32_t { return r.id; }, record);
}

/// A record of the same type and id with every other field left empty.
Record emptied(const Record& record) {
  return std::visit(
      [](const auto& r) {
        std::decay_t<decltype(r)> empty{};
        empty.id = r.id;
        return Record(std::move(empty));
      },
      record);
}

/// The names of the record's fields, in their order.
std::vector<std::string> field_names(const Record& record) {
  std::vector<std::string> names;
  std::visit(
      [&](const auto& r) {
        for_each_field<std::decay_t<decltype(r)>>([&](const auto& field) { names.emplace_back(field.name); });
      },
      record);
  return names;
}

std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(VdatRegistry, EverySurfaceKnowsEveryRecordType) {
  ArchivePair pair;
  for (const RecordTypeInfo& info : kRecordTypes) {
    const Record sample = sample_record(info.type);
    ASSERT_EQ(record_type_of(own_id(sample)), info.type) << info.name << "'s sample is stored under its own id";
    const Bytes bytes = encode(sample);
    const auto back = parse_record(info.type, bytes);
    ASSERT_TRUE(back.has_value()) << info.name << ": " << debug_string(back.error());
    EXPECT_EQ(*back, sample) << info.name << "'s encoder is the inverse of its parser";
    ASSERT_NE(emptied(sample), sample) << info.name << "'s sample sets a field besides its id";
    pair.changed(own_id(sample), bytes, encode(emptied(sample)));
  }

  const std::string python_classes =
      text_of(std::filesystem::path(VENNICK_SOURCE_DIR) / "python/vennick_dat/_records.pyi");
  for (const RecordTypeInfo& info : kRecordTypes) {
    SCOPED_TRACE(info.name);
    const Record sample = sample_record(info.type);
    const std::string id = fmt::format("0x{:08X}", own_id(sample));
    const std::vector<std::string> fields = field_names(sample);

    const VdatRun json = run_vdat({"show", pair.old_path().string(), id, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json doc = Json::parse(json.out);
    EXPECT_EQ(doc.at("type"), info.name);
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.at("record").items()) keys.push_back(key);
    EXPECT_EQ(keys, fields);

    const VdatRun text = run_vdat({"show", pair.old_path().string(), id});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(fmt::format("type: {}\n", info.name)), std::string::npos) << text.out;
    for (const std::string& field : fields) {
      EXPECT_NE(text.out.find("\n" + field + ": "), std::string::npos) << field << " in\n" << text.out;
    }

    EXPECT_NE(python_classes.find(fmt::format("\nclass {}(", info.name)), std::string::npos)
        << "python/vennick_dat/_records.pyi (the typing stub, which the Python tests check against the module) has no "
           "class "
        << info.name;
  }

  const VdatRun diff = run_vdat({"diff", pair.old_path().string(), pair.new_path().string(), "--records", "--json"});
  EXPECT_EQ(diff.status, 1) << diff.err;
  const Json changed = Json::parse(diff.out).at("changed");
  ASSERT_EQ(changed.size(), kRecordTypes.size());
  for (const Json& item : changed) {
    SCOPED_TRACE(item.dump());
    const auto type = record_type_of(item.at("id").get<std::uint32_t>());
    ASSERT_TRUE(type.has_value());
    EXPECT_EQ(item.at("type"), record_type_name(*type));
    EXPECT_FALSE(item.at("record_changes").empty());
  }
}

}  // namespace
}  // namespace vennick::dat::testing
