/*
 * Turns a record into JSON by walking its field descriptions, so no record type is named here.
 * write_fields hands each member to write_member, which picks an array, an object or a plain value
 * at compile time; structs inside a map lead back to write_fields through write_value.
 */
#include "records/record_json.hpp"

#include <string>

#include "records/sorted_keys.hpp"

namespace vdat {

using namespace vennick::dat;

namespace {

// Declared ahead because write_value calls it for nested structs.
template <Described Struct>
void write_fields(JsonStream& json, const Struct& value);

/// One value of a field: a number, a string, or a described struct.
template <typename Value>
void write_value(JsonStream& json, const Value& value) {
  if constexpr (Described<Value>) {
    json.begin_object();
    write_fields(json, value);
    json.end_object();
  } else {
    json.value(value);
  }
}

/// A list as an array; a map keyed by u32 as an object, its keys ascending.
template <typename Member>
void write_member(JsonStream& json, const Member& member) {
  constexpr FieldKind kind = field_kind<Member>();
  if constexpr (kind == FieldKind::integers || kind == FieldKind::texts) {
    json.begin_array();
    for (const auto& element : member) json.value(element);
    json.end_array();
  } else if constexpr (kind == FieldKind::integer_map || kind == FieldKind::struct_map) {
    json.begin_object();
    // Sorted as numbers before they become text, so 9 comes before 10; as strings "10" would come
    // first.
    for (const auto key : sorted_keys(member)) {
      json.key(std::to_string(key));
      write_value(json, member.at(key));
    }
    json.end_object();
  } else {
    json.value(member);
  }
}

template <Described Struct>
void write_fields(JsonStream& json, const Struct& value) {
  for_each_field<Struct>([&](const auto& field) {
    json.key(field.name);
    write_member(json, field.of(value));
  });
}

}  // namespace

void write_record_json(JsonStream& json, const Record& record) {
  // write_fields writes only keys and values, so its callers supply the braces.
  json.begin_object();
  std::visit([&](const auto& r) { write_fields(json, r); }, record);
  json.end_object();
}

Json record_to_json(const Record& record) {
  StringSink text;
  JsonStream json(text);
  write_record_json(json, record);
  // Json is an ordered_json, so parsing keeps the members in the order written.
  return Json::parse(text.text());
}

}  // namespace vdat
