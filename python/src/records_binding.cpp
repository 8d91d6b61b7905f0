// The record parsers, by type name (_unpack_record, behind each dataclass's
// unpack) and by file id (parse_record), and the description of every
// record type's fields (_record_description), from which the package builds
// its dataclasses (vennick_dat/_records.py). Parsing runs with the GIL
// released; the result is an instance of the record's dataclass, built by
// walking the fields the library describes (record_fields.hpp) and passing
// them by keyword, so that a field renamed or reordered on either side fails
// loudly instead of shifting values. Maps become dicts in ascending key
// order, as `vdat show --json` writes them.

#include <fmt/format.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "argument_types.hpp"
#include "bindings.hpp"
#include "byte_view.hpp"
#include "errors.hpp"
#include "python_types.hpp"
#include "record_objects.hpp"
#include "vennick/dat/record.hpp"
#include "vennick/dat/record_fields.hpp"
#include "without_gil.hpp"

namespace py = pybind11;

namespace vennick::dat::python {
namespace {

/// Parses the bytes of `data` as a record of `type`, without the GIL.
Record parse(RecordType type, const py::handle& data) {
  const ByteView view(data);
  std::optional<std::expected<Record, ReadError>> parsed;
  without_gil([&] { parsed.emplace(parse_record(type, view.span())); });
  if (!*parsed) raise_read_error(parsed->error());
  return std::move(**parsed);
}

py::str to_str(std::string_view text) { return {text.data(), text.size()}; }

template <Described Struct>
py::object to_python(const Struct& value, py::handle cls);

/// A map keyed by u32 as a dict in ascending key order; a described struct
/// becomes an instance of its class, looked up once for the whole map.
template <typename Map>
py::dict sorted_dict(const Map& map) {
  using Value = typename Map::mapped_type;
  std::vector<std::uint32_t> keys;
  keys.reserve(map.size());
  for (const auto& [key, value] : map) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  py::dict out;
  if constexpr (Described<Value>) {
    const py::handle cls = python_class(FieldsOf<Value>::name);
    for (const std::uint32_t key : keys) out[py::int_(key)] = to_python(map.at(key), cls);
  } else {
    for (const std::uint32_t key : keys) out[py::int_(key)] = py::int_(map.at(key));
  }
  return out;
}

/// One field's value: an int, a str, a list of either, or a dict.
template <typename Member>
py::object member_to_python(const Member& member) {
  constexpr FieldKind kind = field_kind<Member>();
  if constexpr (kind == FieldKind::integer_map || kind == FieldKind::struct_map) {
    return sorted_dict(member);
  } else {
    return py::cast(member);
  }
}

/// `value` as an instance of `cls`, its fields passed by name.
template <Described Struct>
py::object to_python(const Struct& value, py::handle cls) {
  py::dict fields;
  for_each_field<Struct>([&](const auto& field) { fields[to_str(field.name)] = member_to_python(field.of(value)); });
  // Called straight with the dict: cls(**fields) would copy it first.
  PyObject* instance = PyObject_Call(cls.ptr(), py::tuple().ptr(), fields.ptr());
  if (instance == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(instance);
}

RecordType type_named(std::string_view name) {
  for (const RecordTypeInfo& info : kRecordTypes) {
    if (info.name == name) return info.type;
  }
  throw py::value_error(fmt::format("no record type is named {:?}", name));
}

constexpr std::string_view kind_name(FieldKind kind) {
  switch (kind) {
    case FieldKind::integer:
      return "integer";
    case FieldKind::text:
      return "text";
    case FieldKind::integers:
      return "integers";
    case FieldKind::texts:
      return "texts";
    case FieldKind::integer_map:
      return "integer_map";
    case FieldKind::struct_map:
      return "struct_map";
  }
  return "";
}

/// Adds `Struct` to `out` (name -> (summary, fields)), then the structs its
/// maps hold. Each field is (name, kind, summary, the class of a map's
/// values or None).
template <Described Struct>
void describe(py::dict& out) {
  py::list fields;
  for_each_field<Struct>([&](const auto& field) {
    using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
    constexpr FieldKind kind = field_kind<Member>();
    py::object value_class = py::none();
    if constexpr (kind == FieldKind::struct_map) {
      using Value = typename Member::mapped_type;
      value_class = to_str(FieldsOf<Value>::name);
    }
    fields.append(py::make_tuple(to_str(field.name), to_str(kind_name(kind)), to_str(field.summary), value_class));
  });
  out[to_str(FieldsOf<Struct>::name)] = py::make_tuple(to_str(FieldsOf<Struct>::summary), fields);
  for_each_field<Struct>([&](const auto& field) {
    using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
    if constexpr (field_kind<Member>() == FieldKind::struct_map) describe<typename Member::mapped_type>(out);
  });
}

/// Describes every record type, in the order of the registry.
template <std::size_t... I>
void describe_records(py::dict& out, std::index_sequence<I...>) {
  (describe<std::variant_alternative_t<I, Record>>(out), ...);
}

/// Each record type's description is named as its row of the registry.
template <std::size_t... I>
consteval bool names_match_registry(std::index_sequence<I...>) {
  return ((FieldsOf<std::variant_alternative_t<I, Record>>::name == kRecordTypes[I].name) && ...);
}
static_assert(names_match_registry(std::make_index_sequence<kRecordTypes.size()>()),
              "a record type's FieldsOf name is its name in kRecordTypes");

}  // namespace

py::object record_to_python(const Record& record) {
  return std::visit(
      [](const auto& r) { return to_python(r, python_class(FieldsOf<std::remove_cvref_t<decltype(r)>>::name)); },
      record);
}

void bind_records(py::module_& m) {
  m.def(
      "_unpack_record",
      [](std::string_view type_name, BufferArg data) {
        return record_to_python(parse(type_named(type_name), data.object));
      },
      py::arg("type_name"), py::arg("data"), py::call_guard<CallInFlight>());
  m.def(
      "parse_record",
      [](SupportsIndexArg id_arg, BufferArg data) {
        const std::uint32_t id = to_u32(id_arg.object, "file id");
        const auto type = record_type_of(id);
        if (!type) raise_dat_error(DatError::other(fmt::format("file 0x{:08X} is of no record type", id)));
        return record_to_python(parse(*type, data.object));
      },
      py::arg("id"), py::arg("data"), py::call_guard<CallInFlight>(),
      "Parses `data` with the parser of the record type file `id` holds. Releases the GIL while parsing.");
  m.def(
      "record_type_of",
      [](SupportsIndexArg id_arg) -> py::object {
        const auto type = record_type_of(to_u32(id_arg.object, "file id"));
        if (!type) return py::none();
        return py::reinterpret_borrow<py::object>(python_class(record_type_name(*type)));
      },
      py::arg("id"),
      "The record class file `id` holds by its id (TabooTable for 0x0E00001E), or None for an id of no record "
      "type. Decided from the id alone.");
  m.def("_record_type_names", [] {
    std::vector<std::string> names;
    for (const RecordTypeInfo& info : kRecordTypes) names.emplace_back(info.name);
    return names;
  });
  m.def("_record_type_rules", [] {
    py::list rules;
    for (const RecordTypeInfo& info : kRecordTypes) {
      rules.append(py::make_tuple(to_str(info.name), info.id_mask, info.id_value));
    }
    return rules;
  });
  m.def("_record_description", [] {
    py::dict out;
    describe_records(out, std::make_index_sequence<std::variant_size_v<Record>>());
    return out;
  });
}

}  // namespace vennick::dat::python
