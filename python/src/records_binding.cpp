// The record parsers, by type name (_unpack_record, behind each dataclass's
// unpack) and by file id (parse_record). Parsing runs with the GIL released;
// the result is an instance of the record's Python dataclass
// (vennick_dat/_records.py), built with keyword arguments so that a field
// renamed or reordered on either side fails loudly instead of shifting
// values. Maps become dicts in ascending key order, as `vdat show --json`
// writes them.

#include <fmt/format.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "argument_types.hpp"
#include "bindings.hpp"
#include "byte_view.hpp"
#include "errors.hpp"
#include "python_types.hpp"
#include "record_objects.hpp"
#include "vennick/dat/record.hpp"
#include "without_gil.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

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

template <typename Map, typename Convert>
py::dict sorted_dict(const Map& map, Convert convert) {
  std::vector<std::uint32_t> keys;
  keys.reserve(map.size());
  for (const auto& [key, value] : map) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  py::dict out;
  for (const std::uint32_t key : keys) out[py::int_(key)] = convert(map.at(key));
  return out;
}

py::object to_python(const RenderTexture& r) {
  return python_class("RenderTexture")("id"_a = r.id, "unknown"_a = r.unknown, "unknown_byte"_a = r.unknown_byte,
                                       "textures"_a = py::cast(r.textures));
}

py::object to_python(const QualityFilter& r) {
  py::dict fields;
  fields["id"] = r.id;
  for (const QualityFilter::NamedList& list : r.lists()) fields[py::str(list.name)] = py::cast(list.values);
  return python_class("QualityFilter")(**fields);
}

py::object to_python(const TabooTable& r) {
  const py::handle entry_type = python_class("TabooTableEntry");
  return python_class("TabooTable")("id"_a = r.id, "entries"_a = sorted_dict(r.entries, [&](const TabooTableEntry& e) {
                                                     return entry_type(
                                                         "unknown1"_a = e.unknown1, "unknown2"_a = e.unknown2,
                                                         "banned_patterns"_a = py::cast(e.banned_patterns));
                                                   }));
}

py::object to_python(const NameFilterTable& r) {
  const py::handle data_type = python_class("NameFilterLanguageData");
  return python_class("NameFilterTable")(
      "id"_a = r.id, "language_data"_a = sorted_dict(r.language_data, [&](const NameFilterLanguageData& d) {
                       return data_type(
                           "maximum_same_characters_in_a_row"_a = d.maximum_same_characters_in_a_row,
                           "maximum_vowels_in_a_row"_a = d.maximum_vowels_in_a_row,
                           "first_n_characters_must_have_a_vowel"_a = d.first_n_characters_must_have_a_vowel,
                           "vowel_containing_substring_length"_a = d.vowel_containing_substring_length,
                           "extra_allowed_characters"_a = d.extra_allowed_characters,
                           "compound_letter_groups"_a = py::cast(d.compound_letter_groups));
                     }));
}

py::object to_python(const BadData& r) {
  return python_class("BadData")("id"_a = r.id,
                                 "bad"_a = sorted_dict(r.bad, [](std::uint32_t value) { return py::int_(value); }));
}

RecordType type_named(std::string_view name) {
  for (const RecordTypeInfo& info : kRecordTypes) {
    if (info.name == name) return info.type;
  }
  throw py::value_error(fmt::format("no record type is named {:?}", name));
}

}  // namespace

py::object record_to_python(const Record& record) {
  return std::visit([](const auto& r) { return to_python(r); }, record);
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
}

}  // namespace vennick::dat::python
