#include "records/record_json.hpp"

#include <string>

#include "records/sorted_keys.hpp"

namespace vdat {

using namespace vennick::dat;

namespace {

template <typename Map, typename ToJson>
Json map_to_json(const Map& map, ToJson to_json) {
  Json object = Json::object();
  for (const auto key : sorted_keys(map)) object[std::to_string(key)] = to_json(map.at(key));
  return object;
}

Json to_json(const RenderTexture& r) {
  return Json{{"id", r.id}, {"unknown", r.unknown}, {"unknown_byte", r.unknown_byte}, {"textures", r.textures}};
}

Json to_json(const QualityFilter& r) {
  Json object{{"id", r.id}};
  for (const QualityFilter::NamedList& list : r.lists()) object[std::string(list.name)] = list.values;
  return object;
}

Json to_json(const TabooTable& r) {
  return Json{
      {"id", r.id},
      {"entries", map_to_json(r.entries, [](const TabooTableEntry& e) {
         return Json{{"unknown1", e.unknown1}, {"unknown2", e.unknown2}, {"banned_patterns", e.banned_patterns}};
       })}};
}

Json to_json(const NameFilterTable& r) {
  return Json{{"id", r.id}, {"language_data", map_to_json(r.language_data, [](const NameFilterLanguageData& d) {
                               return Json{
                                   {"maximum_same_characters_in_a_row", d.maximum_same_characters_in_a_row},
                                   {"maximum_vowels_in_a_row", d.maximum_vowels_in_a_row},
                                   {"first_n_characters_must_have_a_vowel", d.first_n_characters_must_have_a_vowel},
                                   {"vowel_containing_substring_length", d.vowel_containing_substring_length},
                                   {"extra_allowed_characters", d.extra_allowed_characters},
                                   {"compound_letter_groups", d.compound_letter_groups}};
                             })}};
}

Json to_json(const BadData& r) {
  return Json{{"id", r.id}, {"bad", map_to_json(r.bad, [](std::uint32_t value) { return Json(value); })}};
}

}  // namespace

Json record_to_json(const Record& record) {
  return std::visit([](const auto& r) { return to_json(r); }, record);
}

std::string json_text(const Json& document) {
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace vdat
