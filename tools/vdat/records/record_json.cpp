#include "records/record_json.hpp"

#include <string>

#include "records/sorted_keys.hpp"

namespace vdat {

using namespace vennick::dat;

namespace {

template <typename Values>
void write_array(JsonStream& json, std::string_view name, const Values& values) {
  json.key(name);
  json.begin_array();
  for (const auto& value : values) json.value(value);
  json.end_array();
}

/// A map keyed by u32 as an object, its keys ascending.
template <typename Map, typename WriteValue>
void write_map(JsonStream& json, std::string_view name, const Map& map, WriteValue write_value) {
  json.key(name);
  json.begin_object();
  for (const auto key : sorted_keys(map)) {
    json.key(std::to_string(key));
    write_value(map.at(key));
  }
  json.end_object();
}

void write_fields(JsonStream& json, const RenderTexture& r) {
  json.member("id", r.id);
  json.member("unknown", r.unknown);
  json.member("unknown_byte", r.unknown_byte);
  write_array(json, "textures", r.textures);
}

void write_fields(JsonStream& json, const QualityFilter& r) {
  json.member("id", r.id);
  for (const QualityFilter::NamedList& list : r.lists()) write_array(json, list.name, list.values);
}

void write_fields(JsonStream& json, const TabooTable& r) {
  json.member("id", r.id);
  write_map(json, "entries", r.entries, [&](const TabooTableEntry& e) {
    json.begin_object();
    json.member("unknown1", e.unknown1);
    json.member("unknown2", e.unknown2);
    write_array(json, "banned_patterns", e.banned_patterns);
    json.end_object();
  });
}

void write_fields(JsonStream& json, const NameFilterTable& r) {
  json.member("id", r.id);
  write_map(json, "language_data", r.language_data, [&](const NameFilterLanguageData& d) {
    json.begin_object();
    json.member("maximum_same_characters_in_a_row", d.maximum_same_characters_in_a_row);
    json.member("maximum_vowels_in_a_row", d.maximum_vowels_in_a_row);
    json.member("first_n_characters_must_have_a_vowel", d.first_n_characters_must_have_a_vowel);
    json.member("vowel_containing_substring_length", d.vowel_containing_substring_length);
    json.member("extra_allowed_characters", d.extra_allowed_characters);
    write_array(json, "compound_letter_groups", d.compound_letter_groups);
    json.end_object();
  });
}

void write_fields(JsonStream& json, const BadData& r) {
  json.member("id", r.id);
  write_map(json, "bad", r.bad, [&](std::uint32_t value) { json.value(value); });
}

}  // namespace

void write_record_json(JsonStream& json, const Record& record) {
  json.begin_object();
  std::visit([&](const auto& r) { write_fields(json, r); }, record);
  json.end_object();
}

Json record_to_json(const Record& record) {
  StringSink text;
  JsonStream json(text);
  write_record_json(json, record);
  return Json::parse(text.text());
}

}  // namespace vdat
