#include "records/record_text.hpp"

#include <fmt/format.h>

#include <vector>

#include "records/sorted_keys.hpp"

namespace vdat {

using namespace vennick::dat;

namespace {

/// Writes a record as it goes: a list is written an element at a time, so
/// that the text (far longer than the record) is never held whole.
class TextWriter {
 public:
  explicit TextWriter(TextSink& out) : out_(out) {}

  template <typename... Args>
  void put(fmt::format_string<Args...> format, Args&&... args) {
    out_.write(fmt::format(format, std::forward<Args>(args)...));
  }

  /// " -> " and the elements, each written by `write_one`, between separators;
  /// nothing for an empty list.
  template <typename Values, typename WriteOne>
  void joined(const Values& values, std::string_view separator, WriteOne write_one) {
    if (values.empty()) return;
    out_.write(" -> ");
    bool first = true;
    for (const auto& value : values) {
      if (!first) out_.write(separator);
      first = false;
      write_one(value);
    }
  }

  void write(const RenderTexture& r) {
    put("id: 0x{:08X}\nunknown: {}\nunknown_byte: {}\ntextures: {}\n", r.id, r.unknown, r.unknown_byte,
        r.textures.size());
    for (const std::uint32_t texture : r.textures) put("  0x{:08X}\n", texture);
  }

  void write(const QualityFilter& r) {
    put("id: 0x{:08X}\n", r.id);
    for (const QualityFilter::NamedList& list : r.lists()) {
      put("{}: {}", list.name, list.values.size());
      joined(list.values, " ", [&](std::uint32_t value) { put("{}", value); });
      out_.write("\n");
    }
  }

  void write(const TabooTable& r) {
    put("id: 0x{:08X}\nentries: {}\n", r.id, r.entries.size());
    for (const std::uint32_t key : sorted_keys(r.entries)) {
      const TabooTableEntry& entry = r.entries.at(key);
      put("  {}: unknown1={} unknown2={} banned_patterns: {}\n", key, entry.unknown1, entry.unknown2,
          entry.banned_patterns.size());
      for (const std::string& pattern : entry.banned_patterns) put("    {}\n", debug_quote(pattern));
    }
  }

  void write(const NameFilterTable& r) {
    put("id: 0x{:08X}\nlanguage_data: {}\n", r.id, r.language_data.size());
    for (const std::uint32_t key : sorted_keys(r.language_data)) {
      const NameFilterLanguageData& d = r.language_data.at(key);
      put("  {}:\n"
          "    maximum_same_characters_in_a_row: {}\n"
          "    maximum_vowels_in_a_row: {}\n"
          "    first_n_characters_must_have_a_vowel: {}\n"
          "    vowel_containing_substring_length: {}\n"
          "    extra_allowed_characters: {}\n"
          "    compound_letter_groups: {}",
          key, d.maximum_same_characters_in_a_row, d.maximum_vowels_in_a_row, d.first_n_characters_must_have_a_vowel,
          d.vowel_containing_substring_length, debug_quote(d.extra_allowed_characters),
          d.compound_letter_groups.size());
      joined(d.compound_letter_groups, ", ", [&](const std::string& group) { out_.write(debug_quote(group)); });
      out_.write("\n");
    }
  }

  void write(const BadData& r) {
    put("id: 0x{:08X}\nbad: {}\n", r.id, r.bad.size());
    for (const std::uint32_t key : sorted_keys(r.bad)) put("  {}: {}\n", key, r.bad.at(key));
  }

 private:
  TextSink& out_;
};

}  // namespace

void write_record_text(const Record& record, TextSink& out) {
  TextWriter writer(out);
  std::visit([&](const auto& r) { writer.write(r); }, record);
}

std::string record_to_text(const Record& record) {
  StringSink text;
  write_record_text(record, text);
  return text.text();
}

}  // namespace vdat
