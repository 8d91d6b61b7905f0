/*
 * Tests a parsed record against the rules for its type and returns a message for the first one
 * broken. check_record dispatches on the variant's alternative to a check overload, and each
 * overload compares the self-id before it looks at the contents. A record stored under the wrong
 * id is therefore reported as that, whatever else is wrong with it.
 */
#include "records/record_checks.hpp"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "records/sorted_keys.hpp"

namespace vdat {

using namespace vennick::dat;

namespace {

using MaybeFailure = std::optional<std::string>;

// Both bounds are exclusive: 1023 textures pass and 1024 fail.
constexpr std::size_t kTextureCountBound = 1024;
constexpr std::size_t kFilterTotalBound = 100000;

MaybeFailure check_self_id(std::string_view type, std::uint32_t self_id, std::uint32_t file_id) {
  if (self_id == file_id) return std::nullopt;
  return fmt::format("{} self-id must match file id (self-id 0x{:08X}, file id 0x{:08X})", type, self_id, file_id);
}

MaybeFailure check(std::uint32_t file_id, const RenderTexture& r) {
  if (auto failure = check_self_id("RenderTexture", r.id, file_id)) return failure;
  const std::size_t n = r.textures.size();
  if (n == 0 || n >= kTextureCountBound) {
    return fmt::format("RenderTexture 0x{:08X} texture ref count out of range: {}", file_id, n);
  }
  for (const std::uint32_t texture : r.textures) {
    // The top byte decides: 0x06000010 >> 24 is 0x06 and passes, while 0x15000001 gives 0x15 and
    // fails.
    const std::uint32_t type = texture >> 24;
    if (type != 0x05 && type != 0x06 && type != 0x07) {
      return fmt::format("RenderTexture 0x{:08X} references non-texture id 0x{:08X}", file_id, texture);
    }
  }
  return std::nullopt;
}

MaybeFailure check(std::uint32_t file_id, const QualityFilter& r) {
  if (auto failure = check_self_id("QualityFilter", r.id, file_id)) return failure;
  // Lists held in memory cannot add up past a size_t.
  std::size_t total = 0;
  // Only the sum is bounded, so single lists may be empty as long as one of them holds a value.
  for (const QualityFilter::NamedList& list : r.lists()) total += list.values.size();
  if (total == 0 || total >= kFilterTotalBound) {
    return fmt::format("QualityFilter 0x{:08X} total filter entries out of range: {}", file_id, total);
  }
  return std::nullopt;
}

MaybeFailure check(std::uint32_t file_id, const TabooTable& r) {
  if (auto failure = check_self_id("TabooTable", r.id, file_id)) return failure;
  if (r.entries.empty()) return fmt::format("TabooTable 0x{:08X} has no entries", file_id);
  // Entries without patterns are allowed one by one; this flag stays false only when all of them
  // are empty.
  bool any_patterns = false;
  for (const std::uint32_t key : sorted_keys(r.entries)) {
    for (const std::string& pattern : r.entries.at(key).banned_patterns) {
      any_patterns = true;
      if (pattern.empty()) return fmt::format("TabooTable 0x{:08X} contains an empty banned pattern", file_id);
    }
  }
  if (!any_patterns) return std::string("TabooTable has at least one entry with patterns");
  return std::nullopt;
}

MaybeFailure check(std::uint32_t file_id, const NameFilterTable& r) {
  if (auto failure = check_self_id("NameFilterTable", r.id, file_id)) return failure;
  // Tested before the lookup, so a table with key 1 and a second language fails on its count. An
  // empty table fails here too.
  if (r.language_data.size() != 1) {
    return fmt::format("NameFilterTable 0x{:08X} expected exactly 1 language, got {}", file_id, r.language_data.size());
  }
  // One language is certain by now, but it may still sit under another key.
  const auto english = r.language_data.find(1);
  if (english == r.language_data.end()) return std::string("NameFilterTable: english language key (1) must be present");
  const NameFilterLanguageData& d = english->second;
  // Pairs each value with the one it must equal, in the order they are reported. With
  // maximum_vowels_in_a_row at 4 and the first rule met, the message ends "MaximumVowelsInARow =
  // 4, expected 3".
  const struct {
    const char* name;
    std::uint32_t actual;
    std::uint32_t expected;
  } rules[] = {
      {"MaximumSameCharactersInARow", d.maximum_same_characters_in_a_row, 2},
      {"MaximumVowelsInARow", d.maximum_vowels_in_a_row, 3},
      {"FirstNCharactersMustHaveAVowel", d.first_n_characters_must_have_a_vowel, 4},
      {"VowelContainingSubstringLength", d.vowel_containing_substring_length, 5},
  };
  for (const auto& rule : rules) {
    if (rule.actual != rule.expected) {
      return fmt::format("NameFilterTable 0x{:08X}: {} = {}, expected {}", file_id, rule.name, rule.actual,
                         rule.expected);
    }
  }
  if (!d.extra_allowed_characters.empty()) {
    return fmt::format("NameFilterTable 0x{:08X}: ExtraAllowedCharacters = {}, expected empty", file_id,
                       debug_quote(d.extra_allowed_characters));
  }
  // Vector comparison covers length and order, so "ch", "th", "ph" fails just as a missing group
  // does.
  if (d.compound_letter_groups != std::vector<std::string>{"th", "ch", "ph"}) {
    return fmt::format("NameFilterTable 0x{:08X}: compound_letter_groups diverge from known retail", file_id);
  }
  return std::nullopt;
}

MaybeFailure check(std::uint32_t file_id, const BadData& r) {
  if (auto failure = check_self_id("BadData", r.id, file_id)) return failure;
  if (r.bad.empty()) return fmt::format("BadData 0x{:08X} has no entries", file_id);
  // Map order does not matter here: the message names no key, so it reads the same whichever wrong
  // value is met first.
  for (const auto& [key, value] : r.bad) {
    if (value != 1) return fmt::format("BadData 0x{:08X} has a value != 1 (expected bool flag)", file_id);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_record(std::uint32_t file_id, const Record& record) {
  // Overload resolution picks the check from the alternative's type, so a new Record alternative
  // without its own overload does not compile.
  return std::visit([&](const auto& r) { return check(file_id, r); }, record);
}

}  // namespace vdat
