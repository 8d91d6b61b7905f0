// The record parsers: each _unpack_* parses with the GIL released and
// builds an instance of the record's Python dataclass (vennick_dat/_records.py).
// Maps become dicts in ascending key order, as `vdat show --json` writes them.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "byte_view.hpp"
#include "errors.hpp"
#include "python_types.hpp"
#include "vennick/dat/file_type/bad_data.hpp"
#include "vennick/dat/file_type/name_filter_table.hpp"
#include "vennick/dat/file_type/quality_filter.hpp"
#include "vennick/dat/file_type/render_texture.hpp"
#include "vennick/dat/file_type/taboo_table.hpp"

namespace py = pybind11;

namespace vennick::dat::python {
namespace {

/// Parses the bytes of `data` with Record::unpack, without the GIL.
template <typename Record>
Record unpack(const py::handle& data) {
  const ByteView view(data);
  std::optional<std::expected<Record, ReadError>> parsed;
  {
    py::gil_scoped_release nogil;
    parsed.emplace(Record::unpack(view.span()));
  }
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
  return python_types().render_texture(r.id, r.unknown, r.unknown_byte, py::cast(r.textures));
}

py::object to_python(const QualityFilter& r) {
  py::list args;
  args.append(r.id);
  for (const QualityFilter::NamedList& list : r.lists()) args.append(py::cast(list.values));
  return python_types().quality_filter(*args);
}

py::object to_python(const TabooTable& r) {
  const py::handle entry_type = python_types().taboo_table_entry;
  return python_types().taboo_table(r.id, sorted_dict(r.entries, [&](const TabooTableEntry& e) {
                                      return entry_type(e.unknown1, e.unknown2, py::cast(e.banned_patterns));
                                    }));
}

py::object to_python(const NameFilterTable& r) {
  const py::handle data_type = python_types().name_filter_language_data;
  return python_types().name_filter_table(
      r.id, sorted_dict(r.language_data, [&](const NameFilterLanguageData& d) {
        return data_type(d.maximum_same_characters_in_a_row, d.maximum_vowels_in_a_row,
                         d.first_n_characters_must_have_a_vowel, d.vowel_containing_substring_length,
                         d.extra_allowed_characters, py::cast(d.compound_letter_groups));
      }));
}

py::object to_python(const BadData& r) {
  return python_types().bad_data(r.id, sorted_dict(r.bad, [](std::uint32_t value) { return py::int_(value); }));
}

template <typename Record>
void def_unpack(py::module_& m, const char* name) {
  m.def(
      name, [](py::handle data) { return to_python(unpack<Record>(data)); }, py::arg("data"));
}

}  // namespace

void bind_records(py::module_& m) {
  def_unpack<RenderTexture>(m, "_unpack_render_texture");
  def_unpack<QualityFilter>(m, "_unpack_quality_filter");
  def_unpack<TabooTable>(m, "_unpack_taboo_table");
  def_unpack<NameFilterTable>(m, "_unpack_name_filter_table");
  def_unpack<BadData>(m, "_unpack_bad_data");
}

}  // namespace vennick::dat::python
