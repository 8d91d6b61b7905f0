#include "records/record_text.hpp"

#include <fmt/format.h>

#include <iterator>
#include <vector>

#include "records/sorted_keys.hpp"

namespace vdat {

using namespace vennick::dat;

namespace {

using Out = std::back_insert_iterator<std::string>;

std::string quoted_list(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) {
    if (!text.empty()) text += ", ";
    text += debug_quote(value);
  }
  return text;
}

void write(Out out, const RenderTexture& r) {
  fmt::format_to(out, "id: 0x{:08X}\nunknown: {}\nunknown_byte: {}\ntextures: {}\n", r.id, r.unknown, r.unknown_byte,
                 r.textures.size());
  for (const std::uint32_t texture : r.textures) fmt::format_to(out, "  0x{:08X}\n", texture);
}

void write(Out out, const QualityFilter& r) {
  fmt::format_to(out, "id: 0x{:08X}\n", r.id);
  for (const QualityFilter::NamedList& list : r.lists()) {
    fmt::format_to(out, "{}: {}{}{}\n", list.name, list.values.size(), list.values.empty() ? "" : " -> ",
                   fmt::join(list.values, " "));
  }
}

void write(Out out, const TabooTable& r) {
  fmt::format_to(out, "id: 0x{:08X}\nentries: {}\n", r.id, r.entries.size());
  for (const std::uint32_t key : sorted_keys(r.entries)) {
    const TabooTableEntry& entry = r.entries.at(key);
    fmt::format_to(out, "  {}: unknown1={} unknown2={} banned_patterns: {}\n", key, entry.unknown1, entry.unknown2,
                   entry.banned_patterns.size());
    for (const std::string& pattern : entry.banned_patterns) fmt::format_to(out, "    {}\n", debug_quote(pattern));
  }
}

void write(Out out, const NameFilterTable& r) {
  fmt::format_to(out, "id: 0x{:08X}\nlanguage_data: {}\n", r.id, r.language_data.size());
  for (const std::uint32_t key : sorted_keys(r.language_data)) {
    const NameFilterLanguageData& d = r.language_data.at(key);
    fmt::format_to(out,
                   "  {}:\n"
                   "    maximum_same_characters_in_a_row: {}\n"
                   "    maximum_vowels_in_a_row: {}\n"
                   "    first_n_characters_must_have_a_vowel: {}\n"
                   "    vowel_containing_substring_length: {}\n"
                   "    extra_allowed_characters: {}\n"
                   "    compound_letter_groups: {}{}{}\n",
                   key, d.maximum_same_characters_in_a_row, d.maximum_vowels_in_a_row,
                   d.first_n_characters_must_have_a_vowel, d.vowel_containing_substring_length,
                   debug_quote(d.extra_allowed_characters), d.compound_letter_groups.size(),
                   d.compound_letter_groups.empty() ? "" : " -> ", quoted_list(d.compound_letter_groups));
  }
}

void write(Out out, const BadData& r) {
  fmt::format_to(out, "id: 0x{:08X}\nbad: {}\n", r.id, r.bad.size());
  for (const std::uint32_t key : sorted_keys(r.bad)) fmt::format_to(out, "  {}: {}\n", key, r.bad.at(key));
}

}  // namespace

std::string record_to_text(const Record& record) {
  std::string text;
  std::visit([&](const auto& r) { write(std::back_inserter(text), r); }, record);
  return text;
}

}  // namespace vdat
