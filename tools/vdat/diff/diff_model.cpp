/*
 * Finds what differs in the fixed fields of two sides and names the classes. Both comparisons take
 * the old side first and return only the unequal fields, in a fixed order, so an empty vector
 * means no difference. The names they store view string literals, so a result stays valid after
 * its inputs are gone.
 */
#include "diff/diff_model.hpp"

#include <utility>

namespace vdat {

std::vector<FieldChange> differing_fields(const EntryFields& old_fields, const EntryFields& new_fields) {
  const FieldChange all[] = {{"bit_flags", old_fields.bit_flags, new_fields.bit_flags},
                             {"timestamp", old_fields.timestamp, new_fields.timestamp},
                             {"version", old_fields.version, new_fields.version}};
  std::vector<FieldChange> changes;
  for (const FieldChange& field : all) {
    if (field.old_value != field.new_value) changes.push_back(field);
  }
  return changes;
}

std::vector<HeaderChange> header_changes(const vennick::dat::DatHeader& a, const vennick::dat::DatHeader& b) {
  std::vector<HeaderChange> changes;
  const auto number = [&](std::string_view name, std::uint32_t old_value, std::uint32_t new_value) {
    // Leaves both byte arrays unset, which is how header_change_text tells a plain number from
    // version_string.
    if (old_value != new_value) changes.push_back({name, old_value, new_value, std::nullopt, std::nullopt});
  };
  number("magic", a.magic, b.magic);
  number("dataset", a.dataset, b.dataset);
  number("subset", a.subset, b.subset);
  number("master_map_id", a.master_map_id, b.master_map_id);
  number("engine_version", a.engine_version, b.engine_version);
  number("game_version", a.game_version, b.game_version);
  if (a.version_string != b.version_string) {
    // Both arrays are set together: header_change_text tests old_bytes alone and then dereferences
    // both.
    changes.push_back({"version_string", 0, 0, a.version_string, b.version_string});
  }
  number("version_minor", a.version_minor, b.version_minor);
  return changes;
}

std::string_view class_name(DiffClass kind) {
  switch (kind) {
    case DiffClass::Added:
      return "added";
    case DiffClass::Removed:
      return "removed";
    case DiffClass::Changed:
      return "changed";
    case DiffClass::Metadata:
      return "metadata";
    case DiffClass::Unreadable:
      return "unreadable";
  }
  // The switch has no default and getting here is undefined behaviour, so a new DiffClass needs
  // its own case.
  std::unreachable();
}

}  // namespace vdat
