#pragma once
/// What a well-formed record of each type looks like, checked on one parsed
/// record against the id it was fetched under. The coverage check and
/// `vdat verify` both judge records by these rules, so they cannot drift:
///
///   RenderTexture    self-id; 1 to 1023 texture ids, each with the top byte
///                    0x05, 0x06 or 0x07
///   QualityFilter    self-id; 1 to 99999 values over the eleven lists
///   TabooTable       self-id; at least one entry; an entry with patterns
///                    (the sample: the first such entry in the table's own
///                    order) and no empty pattern in the sample
///   NameFilterTable  self-id; exactly one language, under key 1, with the
///                    rule values 2, 3, 4, 5, no extra allowed characters and
///                    the letter groups "th", "ch", "ph" in that order
///   BadData          self-id; at least one entry; every value 1
///
/// check_record_fully adds what only `vdat verify` asserts: no empty pattern
/// in any TabooTable entry, so that its verdict does not depend on the order
/// in which a hash map yields the entries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vennick/dat/record.hpp"

namespace vennick::dat::checks {

/// The two sides of a broken equality rule, typed as the check compares them.
template <typename T>
struct Equality {
  T actual;
  T expected;
};

/// One broken rule.
struct RuleFailure {
  /// The rule's message, as the coverage check reports it.
  std::string message;
  /// For a rule that a value equals the one expected: both values;
  /// monostate for the other rules.
  std::variant<std::monostate, Equality<std::uint64_t>, Equality<std::string>, Equality<std::vector<std::string>>>
      compared;
  /// The values behind the message when it does not name them itself:
  /// "self-id 0x15000002, file id 0x15000001"; empty otherwise.
  std::string detail;

  /// One line for people: the message, then the detail in parentheses.
  std::string text() const;
};

/// The first broken rule of those listed above, or nothing when the record passes.
std::optional<RuleFailure> check_record(std::uint32_t file_id, const Record& record);

/// check_record, then every TabooTable entry (in ascending key order) for an
/// empty pattern.
std::optional<RuleFailure> check_record_fully(std::uint32_t file_id, const Record& record);

/// The entry a TabooTable is judged and reported by: the first with
/// patterns, in the order the table yields its entries; null when none has.
const TabooTableEntry* taboo_table_sample(const TabooTable& table);

/// The number of values over a QualityFilter's eleven lists; nothing when
/// the sum does not fit a size_t.
std::optional<std::size_t> quality_filter_total(const QualityFilter& filter);

}  // namespace vennick::dat::checks
