/*
 * Judges a parsed record by the rules of its type and returns the first broken rule, or nothing
 * when they all hold. check_record visits the variant and overload resolution picks the check for
 * the type inside; the type-specific checks compare the self-id first, then counts and contents. A
 * failure travels as a RuleFailure value, so the caller decides how to report it.
 * check_record_fully applies the same rules and then extends the pattern rule to the whole taboo
 * table. No state is kept between calls.
 */
#include "record_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace vennick::dat::checks {

namespace {

using MaybeFailure = std::optional<RuleFailure>;

// Both bounds are exclusive, and zero is refused as well: 1 to 1023 textures and 1 to 99999 filter
// entries pass.
constexpr std::size_t kTextureCountBound = 1024;
constexpr std::size_t kFilterTotalBound = 100000;

// For rules with no pair of values to show; with the detail empty, text() gives the message alone.
MaybeFailure plain(std::string message) { return RuleFailure{std::move(message), {}, {}}; }

// Both values must have one type T. Callers whose arguments differ, such as a size_t count and the
// literal 1, have to name T themselves.
template <typename T>
MaybeFailure unequal(std::string message, T actual, T expected) {
  return RuleFailure{std::move(message), Equality<T>{std::move(actual), std::move(expected)}, {}};
}

/// A record type without rules of its own breaks none.
template <typename Record>
MaybeFailure check(std::uint32_t, const Record&) {
  // A non-template overload wins when both match equally, so only types without their own check
  // get here. They pass without even a self-id comparison.
  return std::nullopt;
}

// The compared pair holds plain numbers, so the detail repeats them in hex for text(): "self-id
// 0x15000002, file id 0x15000001".
MaybeFailure check_self_id(std::string_view type, std::uint32_t self_id, std::uint32_t file_id) {
  if (self_id == file_id) return std::nullopt;
  return RuleFailure{fmt::format("{} self-id must match file id", type), Equality<std::uint64_t>{self_id, file_id},
                     fmt::format("self-id 0x{:08X}, file id 0x{:08X}", self_id, file_id)};
}

MaybeFailure check(std::uint32_t file_id, const RenderTexture& r) {
  if (auto failure = check_self_id("RenderTexture", r.id, file_id)) return failure;
  const std::size_t n = r.textures.size();
  if (n == 0 || n >= kTextureCountBound) {
    return plain(fmt::format("RenderTexture 0x{:08X} texture ref count out of range: {}", file_id, n));
  }
  for (const std::uint32_t texture : r.textures) {
    const std::uint32_t type = texture >> 24;
    // 0x05001234 >> 24 is 0x05 and passes; 0x04001234 gives 0x04 and is reported, which ends the
    // check.
    if (type != 0x05 && type != 0x06 && type != 0x07) {
      return plain(fmt::format("RenderTexture 0x{:08X} references non-texture id 0x{:08X}", file_id, texture));
    }
  }
  return std::nullopt;
}

MaybeFailure check(std::uint32_t file_id, const QualityFilter& r) {
  if (auto failure = check_self_id("QualityFilter", r.id, file_id)) return failure;
  const auto total = quality_filter_total(r);
  // No total means overflow, which is not the same as a total of zero, and it must be ruled out
  // before the dereference below.
  if (!total) return plain("arithmetic overflow while adding filter counts");
  if (*total == 0 || *total >= kFilterTotalBound) {
    return plain(fmt::format("QualityFilter 0x{:08X} total filter entries out of range: {}", file_id, *total));
  }
  return std::nullopt;
}

MaybeFailure empty_pattern_in(std::uint32_t file_id, const TabooTableEntry& entry) {
  for (const std::string& pattern : entry.banned_patterns) {
    if (pattern.empty()) return plain(fmt::format("TabooTable 0x{:08X} contains an empty banned pattern", file_id));
  }
  return std::nullopt;
}

MaybeFailure check(std::uint32_t file_id, const TabooTable& r) {
  if (auto failure = check_self_id("TabooTable", r.id, file_id)) return failure;
  if (r.entries.empty()) return plain(fmt::format("TabooTable 0x{:08X} has no entries", file_id));
  const TabooTableEntry* sample = taboo_table_sample(r);
  if (sample == nullptr) return plain("TabooTable has at least one entry with patterns");
  // Judges the sample entry only; check_record_fully covers the rest.
  return empty_pattern_in(file_id, *sample);
}

MaybeFailure check(std::uint32_t file_id, const NameFilterTable& r) {
  if (auto failure = check_self_id("NameFilterTable", r.id, file_id)) return failure;
  const std::size_t languages = r.language_data.size();
  if (languages != 1) {
    return unequal<std::uint64_t>(
        fmt::format("NameFilterTable 0x{:08X} expected exactly 1 language, got {}", file_id, languages), languages, 1);
  }
  const auto english = r.language_data.find(1);
  if (english == r.language_data.end()) return plain("NameFilterTable: english language key (1) must be present");
  const NameFilterLanguageData& d = english->second;
  // Rules are tried in this order and the first mismatch is returned, so the order decides which
  // one gets reported.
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
      return unequal<std::uint64_t>(
          fmt::format("NameFilterTable 0x{:08X}: {} = {}, expected {}", file_id, rule.name, rule.actual, rule.expected),
          rule.actual, rule.expected);
    }
  }
  if (!d.extra_allowed_characters.empty()) {
    return unequal<std::string>(fmt::format("NameFilterTable 0x{:08X}: ExtraAllowedCharacters = {}, expected empty",
                                            file_id, debug_quote(d.extra_allowed_characters)),
                                d.extra_allowed_characters, std::string());
  }
  const std::vector<std::string> expected_groups = {"th", "ch", "ph"};
  // Order counts: the same groups in another sequence are unequal.
  if (d.compound_letter_groups != expected_groups) {
    return unequal(fmt::format("NameFilterTable 0x{:08X}: compound_letter_groups diverge from known retail", file_id),
                   d.compound_letter_groups, expected_groups);
  }
  return std::nullopt;
}

MaybeFailure check(std::uint32_t file_id, const BadData& r) {
  if (auto failure = check_self_id("BadData", r.id, file_id)) return failure;
  if (r.bad.empty()) return plain(fmt::format("BadData 0x{:08X} has no entries", file_id));
  for (const auto& [key, value] : r.bad) {
    if (value != 1) return plain(fmt::format("BadData 0x{:08X} has a value != 1 (expected bool flag)", file_id));
  }
  return std::nullopt;
}

}  // namespace

std::string RuleFailure::text() const {
  if (detail.empty()) return message;
  return fmt::format("{} ({})", message, detail);
}

// The pointer refers into the table and is valid only while the table lives unchanged. It is null
// when no entry has patterns, so callers must test it or have run the check first.
const TabooTableEntry* taboo_table_sample(const TabooTable& table) {
  for (const auto& [key, entry] : table.entries) {
    if (!entry.banned_patterns.empty()) return &entry;
  }
  return nullptr;
}

// Returns nothing if the sum would overflow, so a wrapped total is never passed off as a real one.
std::optional<std::size_t> quality_filter_total(const QualityFilter& filter) {
  std::size_t total = 0;
  for (const QualityFilter::NamedList& list : filter.lists()) {
    if (__builtin_add_overflow(total, list.values.size(), &total)) return std::nullopt;
  }
  return total;
}

std::optional<RuleFailure> check_record(std::uint32_t file_id, const Record& record) {
  return std::visit([&](const auto& r) { return check(file_id, r); }, record);
}

// The taboo loop runs only after the basic rules pass, and looks at the sample entry a second
// time. Entries without patterns pass.
std::optional<RuleFailure> check_record_fully(std::uint32_t file_id, const Record& record) {
  if (auto failure = check_record(file_id, record)) return failure;
  if (const auto* table = std::get_if<TabooTable>(&record)) {
    std::vector<std::uint32_t> keys;
    keys.reserve(table->entries.size());
    for (const auto& [key, entry] : table->entries) keys.push_back(key);
    // Sorting makes the order of examination independent of the map's iteration order. The keys
    // come from the same map, so at() finds each of them.
    std::sort(keys.begin(), keys.end());
    for (const std::uint32_t key : keys) {
      if (auto failure = empty_pattern_in(file_id, table->entries.at(key))) return failure;
    }
  }
  return std::nullopt;
}

}  // namespace vennick::dat::checks
