/*
 * Resolves a textual path against a record's described fields, and lists which paths of a record
 * type hold file ids. A lookup alternates between two templates: one splits off a member name, the
 * other applies the remainder to that member according to its kind, returning to the first for
 * structs kept in a map. An empty optional means the path names nothing, whereas a JSON null means
 * it names a whole list, map or struct. The listing walks types alone, needing no record.
 */
#include "records/field_paths.hpp"

#include <charconv>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

#include "vennick/dat/record.hpp"
#include "vennick/dat/record_fields.hpp"

namespace vdat {

using namespace vennick::dat;

namespace {

/// A number or a string as record_to_json holds it.
template <typename Value>
Json scalar(const Value& value) {
  if constexpr (std::is_same_v<Value, std::string>) {
    // As the record's JSON is written: bytes that are not UTF-8 replaced.
    return Json::parse(json_quoted(value));
  } else {
    return Json(value);
  }
}

/// "[7]rest": 7 and rest; nothing unless `path` starts with a decimal index.
std::optional<std::pair<std::uint64_t, std::string_view>> take_index(std::string_view path) {
  // The index must fill the brackets: "[7].x" gives 7 and ".x", while "[]", "[7x]" and "[-1]" give
  // nothing.
  if (!path.starts_with('[')) return std::nullopt;
  const auto close = path.find(']');
  if (close == std::string_view::npos || close == 1) return std::nullopt;
  std::uint64_t index = 0;
  const char* begin = path.data() + 1;
  const char* end = path.data() + close;
  const auto [stop, error] = std::from_chars(begin, end, index);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return std::pair{index, path.substr(close + 1)};
}

// Declared ahead because value_in_member calls it for structs in a map, and it calls
// value_in_member in turn.
template <Described Struct>
std::optional<Json> value_in(const Struct& value, std::string_view path);

/// What `rest` names inside a member: the member itself when it is empty.
template <typename Member>
std::optional<Json> value_in_member(const Member& member, std::string_view rest) {
  constexpr FieldKind kind = field_kind<Member>();
  if constexpr (kind == FieldKind::integer || kind == FieldKind::text) {
    if (rest.empty()) return scalar(member);
    return std::nullopt;
  } else {
    if (rest.empty()) return Json(nullptr);
    const auto index = take_index(rest);
    if (!index) return std::nullopt;
    const auto [at, after] = *index;
    if constexpr (kind == FieldKind::integers || kind == FieldKind::texts) {
      // For a list the index is a position counted from 0, and an element has nothing inside it,
      // so any text after the bracket fails the lookup.
      if (at >= member.size() || !after.empty()) return std::nullopt;
      return scalar(member[at]);
    } else {
      // Map keys are looked up as 32 bits; without this check 4294967296 would be cut to 0 and
      // find the wrong entry.
      if (at > UINT32_MAX) return std::nullopt;
      const auto it = member.find(static_cast<std::uint32_t>(at));
      if (it == member.end()) return std::nullopt;
      if constexpr (kind == FieldKind::integer_map) {
        if (!after.empty()) return std::nullopt;
        return scalar(it->second);
      } else {
        if (after.empty()) return Json(nullptr);
        if (!after.starts_with('.')) return std::nullopt;
        // Drops the dot, so that the nested struct sees a path that starts with a member name.
        return value_in(it->second, after.substr(1));
      }
    }
  }
}

/// The member `path` starts with, then what the rest names inside it.
template <Described Struct>
std::optional<Json> value_in(const Struct& value, std::string_view path) {
  // For "a[7].b" the name is "a" and the rest "[7].b"; in a map of structs, entry 7 is then
  // searched for "b". A path with neither dot nor bracket is all name.
  const auto end = path.find_first_of(".[");
  const std::string_view name = path.substr(0, end);
  const std::string_view rest = end == std::string_view::npos ? std::string_view() : path.substr(end);
  std::optional<Json> found;
  for_each_field<Struct>([&](const auto& field) {
    if (field.name == name) found = value_in_member(field.of(value), rest);
  });
  return found;
}

// Empty brackets stand for every index or key: a file id field "b" in a map of structs "a" is
// listed as "a[].b", and a list "c" of file ids as "c[]".
template <Described Struct>
void add_file_id_paths(const std::string& prefix, std::vector<std::string>& out) {
  for_each_field<Struct>([&](const auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    const std::string path = prefix + std::string(field.name);
    if constexpr (kind_of<Field> == FieldKind::struct_map) {
      add_file_id_paths<typename Field::member_type::mapped_type>(path + "[].", out);
    } else if constexpr (kind_of<Field> == FieldKind::integer) {
      if (field.notation == Notation::file_id) out.push_back(path);
    } else if constexpr (kind_of<Field> == FieldKind::integers || kind_of<Field> == FieldKind::integer_map) {
      if (field.notation == Notation::file_id) out.push_back(path + "[]");
    }
  });
}

// The type's number is used as a position in the Record variant, so the enum and the variant's
// alternatives must keep the same order. A number past the last alternative matches none and gives
// an empty list.
template <std::size_t... I>
std::vector<std::string> file_id_paths_of(RecordType type, std::index_sequence<I...>) {
  std::vector<std::string> out;
  ((static_cast<std::size_t>(type) == I ? add_file_id_paths<std::variant_alternative_t<I, Record>>("", out) : void()),
   ...);
  return out;
}

}  // namespace

std::optional<Json> field_value(const Record& record, std::string_view path) {
  return std::visit([&](const auto& r) { return value_in(r, path); }, record);
}

std::vector<std::string> file_id_paths(RecordType type) {
  return file_id_paths_of(type, std::make_index_sequence<std::variant_size_v<Record>>());
}

}  // namespace vdat
