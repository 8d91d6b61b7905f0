#include "records/record_text.hpp"

#include <fmt/format.h>

#include <concepts>
#include <vector>

#include "records/sorted_keys.hpp"

namespace vdat {

using namespace vennick::dat;

namespace {

using Visit = std::function<void(const ShownValue&)>;

/// Walks a record in the order of its text. Writing, it writes as it goes: a
/// list is written an element at a time, so that the text (far longer than
/// the record) is never held whole. Visiting, it gives each value to the
/// visit with its path; a path is made only then, from a name or from a
/// function that makes it.
class TextWriter {
 public:
  TextWriter(TextSink* out, const Visit* visit) : out_(out), visit_(visit) {}

  void put(std::string_view text) {
    if (out_ != nullptr) out_->write(text);
  }

  template <typename... Args>
  void put(fmt::format_string<Args...> format, Args&&... args) {
    if (out_ != nullptr) out_->write(fmt::format(format, std::forward<Args>(args)...));
  }

  /// An id, in hex.
  template <typename Path>
  void id(const Path& path, std::uint32_t value) {
    const std::string text = fmt::format("0x{:08X}", value);
    shown(path, text, text, value);
  }

  /// A number, in decimal.
  template <typename Path, typename Number>
  void number(const Path& path, Number value) {
    const std::string text = fmt::format("{}", value);
    std::optional<std::uint32_t> u32;
    if constexpr (std::same_as<Number, std::uint32_t>) u32 = value;
    shown(path, text, text, u32);
  }

  /// A string, quoted and escaped in the text.
  template <typename Path>
  void string(const Path& path, const std::string& value) {
    shown(path, value, out_ != nullptr ? debug_quote(value) : std::string(), std::nullopt);
  }

  /// " -> " and the elements, each written by `write_one(index, element)`,
  /// between separators; nothing for an empty list.
  template <typename Values, typename WriteOne>
  void joined(const Values& values, std::string_view separator, WriteOne write_one) {
    if (values.empty()) return;
    put(" -> ");
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) put(separator);
      write_one(i, values[i]);
    }
  }

  void write(const RenderTexture& r) {
    put("id: ");
    id("id", r.id);
    put("\nunknown: ");
    number("unknown", r.unknown);
    put("\nunknown_byte: ");
    number("unknown_byte", r.unknown_byte);
    put("\ntextures: {}\n", r.textures.size());
    for (std::size_t i = 0; i < r.textures.size(); ++i) {
      put("  ");
      id([&] { return fmt::format("textures[{}]", i); }, r.textures[i]);
      put("\n");
    }
  }

  void write(const QualityFilter& r) {
    put("id: ");
    id("id", r.id);
    put("\n");
    for (const QualityFilter::NamedList& list : r.lists()) {
      put("{}: {}", list.name, list.values.size());
      joined(list.values, " ", [&](std::size_t i, std::uint32_t value) {
        number([&] { return fmt::format("{}[{}]", list.name, i); }, value);
      });
      put("\n");
    }
  }

  void write(const TabooTable& r) {
    put("id: ");
    id("id", r.id);
    put("\nentries: {}\n", r.entries.size());
    for (const std::uint32_t key : sorted_keys(r.entries)) {
      const TabooTableEntry& entry = r.entries.at(key);
      const auto field = [&](std::string_view name) {
        return [&, name] { return fmt::format("entries[{}].{}", key, name); };
      };
      put("  ");
      number(field("key"), key);
      put(": unknown1=");
      number(field("unknown1"), entry.unknown1);
      put(" unknown2=");
      number(field("unknown2"), entry.unknown2);
      put(" banned_patterns: {}\n", entry.banned_patterns.size());
      for (std::size_t i = 0; i < entry.banned_patterns.size(); ++i) {
        put("    ");
        string([&] { return fmt::format("entries[{}].banned_patterns[{}]", key, i); }, entry.banned_patterns[i]);
        put("\n");
      }
    }
  }

  void write(const NameFilterTable& r) {
    put("id: ");
    id("id", r.id);
    put("\nlanguage_data: {}\n", r.language_data.size());
    for (const std::uint32_t key : sorted_keys(r.language_data)) {
      const NameFilterLanguageData& d = r.language_data.at(key);
      const auto field = [&](std::string_view name) {
        return [&, name] { return fmt::format("language_data[{}].{}", key, name); };
      };
      put("  ");
      number(field("key"), key);
      put(":\n    maximum_same_characters_in_a_row: ");
      number(field("maximum_same_characters_in_a_row"), d.maximum_same_characters_in_a_row);
      put("\n    maximum_vowels_in_a_row: ");
      number(field("maximum_vowels_in_a_row"), d.maximum_vowels_in_a_row);
      put("\n    first_n_characters_must_have_a_vowel: ");
      number(field("first_n_characters_must_have_a_vowel"), d.first_n_characters_must_have_a_vowel);
      put("\n    vowel_containing_substring_length: ");
      number(field("vowel_containing_substring_length"), d.vowel_containing_substring_length);
      put("\n    extra_allowed_characters: ");
      string(field("extra_allowed_characters"), d.extra_allowed_characters);
      put("\n    compound_letter_groups: {}", d.compound_letter_groups.size());
      joined(d.compound_letter_groups, ", ", [&](std::size_t i, const std::string& group) {
        string([&] { return fmt::format("language_data[{}].compound_letter_groups[{}]", key, i); }, group);
      });
      put("\n");
    }
  }

  void write(const BadData& r) {
    put("id: ");
    id("id", r.id);
    put("\nbad: {}\n", r.bad.size());
    for (const std::uint32_t key : sorted_keys(r.bad)) {
      put("  ");
      number([&] { return fmt::format("bad[{}].key", key); }, key);
      put(": ");
      number([&] { return fmt::format("bad[{}]", key); }, r.bad.at(key));
      put("\n");
    }
  }

 private:
  template <typename Path>
  static std::string path_of(const Path& path) {
    if constexpr (std::invocable<const Path&>) {
      return path();
    } else {
      return std::string(path);
    }
  }

  template <typename Path>
  void shown(const Path& path, std::string_view text, std::string_view written, std::optional<std::uint32_t> u32) {
    put(written);
    if (visit_ != nullptr) (*visit_)({path_of(path), text, u32});
  }

  TextSink* out_;
  const Visit* visit_;
};

}  // namespace

void write_record_text(const Record& record, TextSink& out) {
  TextWriter writer(&out, nullptr);
  std::visit([&](const auto& r) { writer.write(r); }, record);
}

std::string record_to_text(const Record& record) {
  StringSink text;
  write_record_text(record, text);
  return text.text();
}

void for_each_shown_value(const Record& record, const Visit& visit) {
  TextWriter writer(nullptr, &visit);
  std::visit([&](const auto& r) { writer.write(r); }, record);
}

}  // namespace vdat
