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
  std::unreachable();
}

}  // namespace vdat
