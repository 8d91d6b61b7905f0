#include "diff/diff_json.hpp"

#include <string_view>
#include <utility>

namespace vdat {

namespace {

Json value_json(const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value.value)) return Json(*text);
  return Json(std::get<std::int64_t>(value.value));
}

Json values_json(const std::vector<FieldValue>& values) {
  Json array = Json::array();
  for (const FieldValue& value : values) array.push_back(value_json(value));
  return array;
}

Json change_json(const RecordChange& change) {
  Json object{{"path", change.path}};
  switch (change.kind) {
    case RecordChange::Kind::Scalar:
      object["old"] = value_json(change.old_value);
      object["new"] = value_json(change.new_value);
      break;
    case RecordChange::Kind::Elements:
      object["added"] = values_json(change.added);
      object["removed"] = values_json(change.removed);
      object["reordered"] = change.reordered;
      break;
    case RecordChange::Kind::Values: {
      object["added"] = values_json(change.added);
      object["removed"] = values_json(change.removed);
      Json changed = Json::array();
      for (const KeyChange& c : change.changed) {
        changed.push_back(Json{{"key", c.key}, {"old", value_json(c.old_value)}, {"new", value_json(c.new_value)}});
      }
      object["changed"] = changed;
      break;
    }
  }
  return object;
}

void add_records(Json& item, const RecordComparison& records) {
  item["type"] = vennick::dat::record_type_name(records.type);
  Json changes = Json::array();
  for (const RecordChange& change : records.changes) changes.push_back(change_json(change));
  item["record_changes"] = changes;
  Json errors = Json::array();
  if (records.old_parse_error) errors.push_back(Json{{"side", "old"}, {"error", *records.old_parse_error}});
  if (records.new_parse_error) errors.push_back(Json{{"side", "new"}, {"error", *records.new_parse_error}});
  item["parse_errors"] = errors;
}

Json metadata_json(const FileDifference& d) {
  Json names = Json::array();
  Json old_values = Json::object();
  Json new_values = Json::object();
  for (const FieldChange& field : differing_fields(d.old_fields, d.new_fields)) {
    names.push_back(field.name);
    old_values[std::string(field.name)] = field.old_value;
    new_values[std::string(field.name)] = field.new_value;
  }
  return Json{{"id", d.id}, {"fields", names}, {"old", old_values}, {"new", new_values}};
}

Json unreadable_json(const FileDifference& d) {
  const std::string_view side = d.old_error && d.new_error ? "both" : d.old_error ? "old" : "new";
  Json item{{"id", d.id}, {"side", side}, {"error", d.old_error ? *d.old_error : *d.new_error}};
  if (d.old_error && d.new_error) item["new_error"] = *d.new_error;
  return item;
}

Json item_json(const FileDifference& d) {
  switch (d.kind) {
    case DiffClass::Added:
      return Json{{"id", d.id}, {"size", d.new_size}};
    case DiffClass::Removed:
      return Json{{"id", d.id}, {"size", d.old_size}};
    case DiffClass::Changed: {
      Json item{{"id", d.id}, {"old_size", d.old_size}, {"new_size", d.new_size}};
      if (d.records) add_records(item, *d.records);
      return item;
    }
    case DiffClass::Metadata:
      return metadata_json(d);
    case DiffClass::Unreadable:
      return unreadable_json(d);
  }
  std::unreachable();
}

}  // namespace

Json diff_to_json(const DiffReport& report, const std::string& old_archive, const std::string& new_archive) {
  Json document{{"old", old_archive}, {"new", new_archive}};
  for (const DiffClass kind : kDiffClasses) document[std::string(class_name(kind))] = Json::array();
  for (const FileDifference& d : report.differences) {
    document[std::string(class_name(d.kind))].push_back(item_json(d));
  }
  Json summary = Json::object();
  for (const DiffClass kind : kDiffClasses) summary[std::string(class_name(kind))] = report.summary.count(kind);
  summary["unchanged"] = report.summary.unchanged;
  document["summary"] = summary;
  return document;
}

}  // namespace vdat
